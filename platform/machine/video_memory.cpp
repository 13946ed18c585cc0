// Video memory: ordinary memory by default, or a file mapped shared (RUVEL_VRAM), so that a
// later run draws over what an earlier one left, as on the real screen.
#include "platform/machine/video_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/fd.h"
#include "platform/machine/exit_signals.h"
#include "platform/messages.h"
#include "platform/services.h"

// Aligned to the largest page size Linux uses, so that a file can be mapped over it in place.
alignas(65536) std::uint8_t video_memory[video_memory_size];

namespace {

std::string describe(const std::string& path, const char* what) { return path + ": " + what; }

// The line for a bus error in the mapped file, made before any fault can come: the way out
// writes it from the signal's handler.
char fault_line[1024];

void say_on_fault(const std::string& path) {
    const std::string line = "ruvel: RUVEL_VRAM: " + printable(path) +
                             ": the file was cut short under ruvel, or its disk is full\n";
    if (line.size() > sizeof fault_line) return;
    std::memcpy(fault_line, line.data(), line.size());
    say_on_bus_error(video_memory, video_memory_size, fault_line, line.size());
}

// Opens the file at path for video memory, made if it is missing (created then says so): a
// regular file, locked for this run alone, whose size is then in size. False with the reason.
bool open_video_memory_file(const std::string& path, unique_fd& file, bool& created, off_t& size,
                            std::string& error) {
    // O_NONBLOCK and O_NOCTTY: a FIFO or a terminal named by mistake neither hangs the open nor
    // becomes ours; it is refused below as not a regular file.
    file.reset(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    created = false;
    if (!file && errno == ENOENT) {
        file.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
        created = static_cast<bool>(file);
    }
    if (!file && errno == EEXIST) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            error = describe(path, "a symbolic link to a file that doesn't exist");
            return false;
        }
    }
    if (!file) {
        error = describe(path, std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        error = describe(path, std::strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = describe(path, "not a regular file");
        return false;
    }
    // One run at a time draws into the file. The lock lasts as long as the mapping.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        error =
            describe(path, errno == EWOULDBLOCK ? "in use by another ruvel" : std::strerror(errno));
        return false;
    }
    size = st.st_size;
    return true;
}

}  // namespace

bool map_video_memory_file(const std::string& path, std::string& error) {
    unique_fd file;
    bool created = false;
    off_t size = 0;
    if (!open_video_memory_file(path, file, created, size, error)) return false;
    const bool was_empty = size == 0;
    if (!was_empty && size != static_cast<off_t>(video_memory_size)) {
        error = describe(path, ("is " + std::to_string(size) +
                                " bytes; video memory is 65536 bytes (an empty or missing file "
                                "is made so)")
                                   .c_str());
        return false;
    }
    // Put the file back as it was if anything below fails.
    auto undo = [&](const char* what) {
        error = describe(path, what);
        if (created) {
            ::unlink(path.c_str());
        } else if (was_empty) {
            if (::ftruncate(file.get(), 0) != 0) { /* nothing more can be done */
            }
        }
        return false;
    };
    if (was_empty && ::ftruncate(file.get(), static_cast<off_t>(video_memory_size)) != 0) {
        return undo(std::strerror(errno));
    }
    // The disk space for every page now, so that no store into the mapping can find the disk
    // full (a bus error). A sparse file of the right size gets its holes filled.
    if (const int failed =
            ::posix_fallocate(file.get(), 0, static_cast<off_t>(video_memory_size))) {
        return undo(
            ("no disk space for video memory: " + std::string(std::strerror(failed))).c_str());
    }
    // The file takes the place of the plain memory; nothing has been drawn yet.
    void* map = ::mmap(video_memory, video_memory_size, PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_FIXED, file.get(), 0);
    if (map == MAP_FAILED) return undo(std::strerror(errno));
    file.reset();  // the mapping keeps the file; it lasts until the process ends
    say_on_fault(path);
    return true;
}
