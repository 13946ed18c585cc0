// Writing a file whole or not at all: an unnamed file in its directory, given its name once it
// is whole; or, where that can't be, a new file beside its place, renamed into it.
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

// Writes all of bytes to fd; 0, or the errno of the failure.
int write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 ? errno : ENOSPC;
        }
    }
    return 0;
}

enum class unnamed_result { written, failed, cant };

// The first way: a file with no name in path's directory (O_TMPFILE), written, then linked in
// under path. One change to the directory instead of a temporary name's three (creation,
// rename, removal), which all writers of a directory take turns at; and nothing is left behind
// if ruvel ends midway. cant where the file system has no unnamed files, /proc isn't there to
// name one by, or a file of that name is there already (a link never replaces one).
unnamed_result write_unnamed(const std::string& path, const std::vector<std::uint8_t>& bytes,
                             std::string& error) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return unnamed_result::cant;
    if (const int failed = write_all(fd, bytes)) {
        error = path + ": " + std::strerror(failed);
        ::close(fd);
        return unnamed_result::failed;
    }
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const bool linked = ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (::close(fd) != 0 && linked) {
        // The bytes may not all have reached the file: it doesn't stay.
        error = path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return unnamed_result::failed;
    }
    return linked ? unnamed_result::written : unnamed_result::cant;
}

}  // namespace

bool write_file_whole(const std::string& path, const std::vector<std::uint8_t>& bytes,
                      std::string& error) {
    switch (write_unnamed(path, bytes, error)) {
        case unnamed_result::written: return true;
        case unnamed_result::failed: return false;
        case unnamed_result::cant: break;
    }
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
    int write_errno = write_all(fd, bytes);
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
