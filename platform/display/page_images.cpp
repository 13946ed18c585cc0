// RUVEL_SNAPSHOT: every key read first writes the page it answers as the next numbered PNG.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/display/page_images.h"
#include "platform/display/png_writer.h"

namespace {

std::string snapshot_dir;
unsigned snapshot_number = 0;
bool failure_reported = false;

}  // namespace

bool start_snapshots(const std::string& dir, std::string& error) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        error = dir + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = dir + ": not a directory";
        return false;
    }
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        error = dir + ": " + std::strerror(errno);
        return false;
    }
    snapshot_dir = dir;
    return true;
}

void write_next_snapshot(const std::uint8_t* vram) {
    if (snapshot_dir.empty()) return;
    char name[32];
    std::snprintf(name, sizeof name, "/%04u.png", ++snapshot_number);
    std::string error;
    if (!write_page_png(vram, snapshot_dir + name, error) && !failure_reported) {
        // Once: a full disk would otherwise say so at every key. Viewing goes on.
        std::fprintf(stderr, "ruvel: RUVEL_SNAPSHOT: %s (viewing goes on)\n", error.c_str());
        failure_reported = true;
    }
}
