// Video memory: ordinary memory by default, or a file mapped shared (RUVEL_VRAM), so that a
// later run draws over what an earlier one left, as on the real screen.
#include "platform/machine/video_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

// The video memory file, open and locked for this run, or -1.
int locked_file = -1;

// On the way out, once nothing more is drawn: the next run may have the file. The mapping stays,
// for the threads that may still be running; nothing writes to it any more. Async-signal-safe.
void release_video_memory_file() {
    if (locked_file >= 0) ::flock(locked_file, LOCK_UN);
}

// Why room for video memory could not be made in the file, from the errno of ftruncate or
// posix_fallocate.
std::string no_room(int err) {
    switch (err) {
        case ENOSPC: return "no disk space for video memory";
        case EDQUOT: return "the disk quota leaves no room for video memory";
        case EFBIG: return "the file-size limit (ulimit -f) is below video memory's 65536 bytes";
        default: return "video memory can't be set up in it: " + std::string(std::strerror(err));
    }
}

}  // namespace

// Who holds the lock on the file st describes, as /proc/locks says: "another ruvel" (process
// N) only when that process runs this very program or one named ruvel; otherwise the program
// it runs, or, where no holder is found, a process.
std::string lock_holder(const struct stat& st) {
    std::FILE* locks = std::fopen("/proc/locks", "re");
    long holder = -1;
    if (locks != nullptr) {
        char line[256];
        while (holder < 0 && std::fgets(line, sizeof line, locks) != nullptr) {
            char kind[16];
            long pid = 0;
            unsigned major = 0, minor = 0;
            unsigned long long inode = 0;
            // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiting lock has "->".
            if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%llu", kind, &pid, &major, &minor,
                            &inode) == 5 &&
                std::strcmp(kind, "FLOCK") == 0 && inode == st.st_ino &&
                makedev(major, minor) == st.st_dev && pid > 0 && pid != ::getpid()) {
                holder = pid;
            }
        }
        std::fclose(locks);
    }
    if (holder < 0) return "locked by another process";
    const std::string proc = "/proc/" + std::to_string(holder);
    std::string name;
    if (std::FILE* comm = std::fopen((proc + "/comm").c_str(), "re")) {
        char text[64] = {};
        if (std::fgets(text, sizeof text, comm) != nullptr) name = text;
        std::fclose(comm);
    }
    if (!name.empty() && name.back() == '\n') name.pop_back();
    // This program, or one installed as ruvel (another build, or another user's, whose
    // program can't be looked at).
    struct stat theirs {};
    struct stat ours {};
    const bool same_program = ::stat((proc + "/exe").c_str(), &theirs) == 0 &&
                              ::stat("/proc/self/exe", &ours) == 0 &&
                              theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
    if (same_program || name == "ruvel") {
        return "in use by another ruvel (process " + std::to_string(holder) + ")";
    }
    return "locked by another program" + (name.empty() ? std::string() : ", " + printable(name)) +
           " (process " + std::to_string(holder) + ")";
}

namespace {

// Opens the file at path for video memory, made if it is missing (created then says so): a
// regular file that refused finds no reason against, locked for this run alone, whose status is
// then in st. False with the reason; until the file is taken, giving up leaves nothing behind,
// so a file made here goes again.
bool open_video_memory_file(const std::string& path,
                            const std::function<std::string(const struct stat&)>& refused,
                            unique_fd& file, bool& created, struct stat& st, std::string& error) {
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
    auto give_up = [&](const std::string& what) {
        error = describe(path, what.c_str());
        if (created) ::unlink(path.c_str());
        file.reset();
        return false;
    };
    if (::fstat(file.get(), &st) != 0) return give_up(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return give_up("not a regular file");
    // A file that must not be video memory (the one viewed, the keys' input), which a name
    // may have reached only now that the file exists.
    if (refused) {
        if (const std::string why = refused(st); !why.empty()) return give_up(why);
    }
    // One run at a time draws into the file. The lock lasts as long as the mapping.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        return give_up(errno == EWOULDBLOCK ? lock_holder(st) : std::strerror(errno));
    }
    if (st.st_size != 0 && st.st_size != static_cast<off_t>(video_memory_size)) {
        return give_up("is " + std::to_string(st.st_size) +
                       " bytes; video memory is 65536 bytes (an empty or missing file is made so)");
    }
    return true;
}

}  // namespace

bool map_video_memory_file(const std::string& path,
                           const std::function<std::string(const struct stat&)>& refused,
                           std::string& error) {
    unique_fd file;
    bool created = false;
    struct stat st {};
    if (!open_video_memory_file(path, refused, file, created, st, error)) return false;
    const bool was_empty = st.st_size == 0;
    // Put the file back as it was if anything below fails.
    auto undo = [&](const std::string& what) {
        error = describe(path, what.c_str());
        if (created) {
            ::unlink(path.c_str());
        } else if (was_empty) {
            if (::ftruncate(file.get(), 0) != 0) { /* nothing more can be done */
            }
        }
        return false;
    };
    if (was_empty && ::ftruncate(file.get(), static_cast<off_t>(video_memory_size)) != 0) {
        return undo(no_room(errno));
    }
    // The disk space for every page now, so that no store into the mapping can find the disk
    // full (a bus error). A sparse file of the right size gets its holes filled.
    if (const int failed =
            ::posix_fallocate(file.get(), 0, static_cast<off_t>(video_memory_size))) {
        return undo(no_room(failed));
    }
    // The file takes the place of the plain memory; nothing has been drawn yet.
    void* map = ::mmap(video_memory, video_memory_size, PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_FIXED, file.get(), 0);
    if (map == MAP_FAILED) return undo(std::strerror(errno));
    // The file stays open for the way out to let go of the lock: the mapping alone would hold it
    // until the kernel has torn the process down, which can come after the shell has seen the
    // status (with threads, tens of milliseconds after), and the next run would find the file
    // locked.
    locked_file = file.release();
    run_on_the_way_out(release_video_memory_file);
    say_on_fault(path);
    return true;
}
