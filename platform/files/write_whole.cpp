// Writing a file whole or not at all: a new file beside its place, renamed into it.
#include "platform/files/write_whole.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The temporary files being written, a slot for each writing thread, so that a signal that
// ends the process midway can remove them (remove_unfinished_files): each by its directory's
// descriptor and its name in it.
struct unfinished_file {
    std::atomic<bool> taken{false};
    std::atomic<bool> live{false};  // dir_fd and name name a file being written
    int dir_fd = -1;
    char name[256];
};
unfinished_file unfinished[8];

// Notes name in dir_fd as being written; the slot to free, or nullptr when none is free or the
// name is too long (the file is then written all the same, only not removable from a handler).
unfinished_file* note_unfinished(int dir_fd, const std::string& name) {
    if (name.size() >= sizeof unfinished[0].name) return nullptr;
    for (unfinished_file& slot : unfinished) {
        if (slot.taken.exchange(true)) continue;
        slot.dir_fd = dir_fd;
        std::memcpy(slot.name, name.c_str(), name.size() + 1);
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

// What a failed write's errno says, the file-size limit named as such.
std::string reason(int err) {
    return err == EFBIG ? "larger than the file-size limit (ulimit -f) allows" : std::strerror(err);
}

// Six letters for a temporary file's name, different each call.
std::string six_letters() {
    static std::atomic<std::uint64_t> calls{0};
    std::uint64_t x = 0;
    if (::getrandom(&x, sizeof x, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof x)) x = 0;
    x ^= static_cast<std::uint64_t>(::getpid()) << 32 ^ calls.fetch_add(1) * 0x9E3779B97F4A7C15ull;
    std::string letters(6, 'a');
    for (char& c : letters) {
        c = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[x % 62];
        x /= 62;
    }
    return letters;
}

}  // namespace

bool write_file_whole_at(int dir_fd, const std::string& name, const std::string& path,
                         const std::vector<std::uint8_t>& bytes, std::string& error) {
    // Written beside its place and renamed into it, so that the file is whole or absent. A new
    // file of a name no one could have planted (O_CREAT | O_EXCL, so never a link or a FIFO
    // that was there before), with the mode a new file gets. Every step goes through the
    // directory's descriptor, so the file and its temporary one stay together in that
    // directory even if it is moved meanwhile.
    std::string temp;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        temp = name + ".part-" + six_letters();
        fd = ::openat(dir_fd, temp.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    unfinished_file* const slot = note_unfinished(dir_fd, temp);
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
    if (write_errno == 0 && ::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
        write_errno = errno;
    }
    if (write_errno != 0) {
        error = path + ": " + reason(write_errno);
        ::unlinkat(dir_fd, temp.c_str(), 0);
        note_finished(slot);
        return false;
    }
    note_finished(slot);
    return true;
}

bool write_file_whole(const std::string& path, const std::vector<std::uint8_t>& bytes,
                      std::string& error) {
    const auto slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = write_file_whole_at(
        dir_fd, slash == std::string::npos ? path : path.substr(slash + 1), path, bytes, error);
    ::close(dir_fd);
    return written;
}

void remove_unfinished_files() {
    for (unfinished_file& slot : unfinished) {
        if (slot.live.load()) ::unlinkat(slot.dir_fd, slot.name, 0);
    }
}
