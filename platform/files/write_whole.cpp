// Writing a file whole or not at all: a new file beside its place, renamed into it.
#include "platform/files/write_whole.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The temporary files being written, a slot for each writing thread, so that a signal that
// ends the process midway can remove them (remove_unfinished_files).
struct unfinished_file {
    std::atomic<bool> taken{false};
    std::atomic<bool> live{false};  // path names a file being written
    char path[4096];
};
unfinished_file unfinished[8];

// Notes path as being written; the slot to free, or nullptr when none is free or the name is
// too long (the file is then written all the same, only not removable from a handler).
unfinished_file* note_unfinished(const std::string& path) {
    if (path.size() >= sizeof unfinished[0].path) return nullptr;
    for (unfinished_file& slot : unfinished) {
        if (slot.taken.exchange(true)) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.live.store(true);
        return &slot;
    }
    return nullptr;
}

void note_finished(unfinished_file* slot) {
    if (slot == nullptr) return;
    slot->live.store(false);
    slot->taken.store(false);
}

// The process's file creation mask, read once (umask can only be read by setting it).
mode_t creation_mask() {
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

}  // namespace

bool write_file_whole(const std::string& path, const std::vector<std::uint8_t>& bytes,
                      std::string& error) {
    // Written beside its place and renamed into it, so that the file is whole or absent. A new
    // file of a name no one could have planted (mkstemp: O_CREAT | O_EXCL, so never a link or a
    // FIFO that was there before), given the mode a new file gets.
    std::string temp = path + ".part-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    unfinished_file* const slot = note_unfinished(temp);
    if (::fchmod(fd, 0666 & ~creation_mask()) != 0) {
        error = path + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        note_finished(slot);
        return false;
    }
    std::size_t done = 0;
    int write_errno = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            write_errno = n < 0 ? errno : ENOSPC;
            break;
        }
    }
    const bool closed = ::close(fd) == 0;
    if (write_errno == 0 && !closed) write_errno = errno;
    if (write_errno != 0) {
        error = path + ": " + std::strerror(write_errno);
        ::unlink(temp.c_str());
        note_finished(slot);
        return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        note_finished(slot);
        return false;
    }
    note_finished(slot);
    return true;
}

void remove_unfinished_files() {
    for (unfinished_file& slot : unfinished) {
        if (slot.live.load()) ::unlink(slot.path);
    }
}
