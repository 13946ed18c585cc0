// Writing a file whole or not at all, and never over a file that is there: an unnamed file in its
// directory, given its name once it is whole; or, where that can't be, a new file beside its
// place, given the name by a rename that never replaces one. Every step goes through the
// directory's descriptor, so the file stays in that directory even if it is moved meanwhile.
#include "platform/files/write_whole.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files/fd.h"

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

// Why a file isn't made under a name that is there already.
constexpr const char* taken = "a file of that name is there already; it is left as it was";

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

// A new file of a name no one could have planted, beside the place it is for (O_CREAT |
// O_EXCL, so never a link or a FIFO that was there before), with the mode a new file gets.
// Noted as unfinished, so that a signal's way out removes it, and removed when it goes unless
// it was renamed into place.
class temporary_file {
  public:
    temporary_file(int dir_fd, const std::string& place) : dir_fd_(dir_fd) {
        for (int tries = 0; !fd_ && tries < 100; ++tries) {
            name_ = place + ".part-" + six_letters();
            fd_.reset(::openat(dir_fd, name_.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                               0666));
            if (!fd_ && errno != EEXIST) break;
        }
        made_ = static_cast<bool>(fd_);
        if (made_) slot_ = note_unfinished(dir_fd, name_);
    }
    ~temporary_file() {
        fd_.reset();
        if (made_ && !renamed_) ::unlinkat(dir_fd_, name_.c_str(), 0);
        note_finished(slot_);
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    // Whether it was made; errno says why not.
    bool made() const { return made_; }
    int fd() const { return fd_.get(); }
    // Closes it, reporting a failure of close (errno).
    bool close() { return fd_.close(); }
    // Gives it the name place, which must not be there (EEXIST if it is): a rename that never
    // replaces, or where the file system has none, a link and the temporary name removed.
    // False with errno on failure, and then it is removed as usual.
    bool rename_to(const std::string& place) {
        if (::renameat2(dir_fd_, name_.c_str(), dir_fd_, place.c_str(), RENAME_NOREPLACE) == 0) {
            renamed_ = true;
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS) return false;
        if (::linkat(dir_fd_, name_.c_str(), dir_fd_, place.c_str(), 0) != 0) return false;
        return true;  // the temporary name goes with the object
    }

  private:
    int dir_fd_;
    std::string name_;
    unique_fd fd_;
    bool made_ = false, renamed_ = false;
    unfinished_file* slot_ = nullptr;
};

enum class unnamed_result { written, failed, cant };

// The first way: a file with no name in the directory (O_TMPFILE), written, then linked in
// under name. One change to the directory instead of a temporary name's three (creation,
// rename, removal), which all writers of a directory take turns at; and nothing is left behind
// if ruvel ends midway. A file of that name there already is a failure (a link never replaces
// one). cant where the file system has no unnamed files, or /proc isn't there to name one by.
unnamed_result write_unnamed(int dir_fd, const std::string& name, const std::string& path,
                             const std::vector<std::uint8_t>& bytes, std::string& error) {
    unique_fd file(::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!file) return unnamed_result::cant;
    if (const int failed = write_all(file.get(), bytes.data(), bytes.size())) {
        error = path + ": " + reason(failed);
        return unnamed_result::failed;
    }
    // By the descriptor itself where the kernel lets this process (AT_EMPTY_PATH: root, or a
    // kernel that allows it for a file one opened oneself), which spares the walk of the /proc
    // name; once refused, never tried again.
    static std::atomic<bool> empty_path_refused{false};
    bool linked = false;
    bool by_descriptor = !empty_path_refused.load(std::memory_order_relaxed);
    if (by_descriptor) {
        linked = ::linkat(file.get(), "", dir_fd, name.c_str(), AT_EMPTY_PATH) == 0;
        if (!linked && (errno == ENOENT || errno == EPERM)) {
            empty_path_refused.store(true, std::memory_order_relaxed);
            by_descriptor = false;
        }
    }
    if (!by_descriptor) {
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.get());
        linked = ::linkat(AT_FDCWD, self, dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    if (!linked && errno == EEXIST) {
        error = path + ": " + taken;
        return unnamed_result::failed;
    }
    if (!file.close() && linked) {
        // The bytes may not all have reached the file: it doesn't stay.
        error = path + ": " + reason(errno);
        ::unlinkat(dir_fd, name.c_str(), 0);
        return unnamed_result::failed;
    }
    return linked ? unnamed_result::written : unnamed_result::cant;
}

}  // namespace

bool write_file_whole_at(int dir_fd, const std::string& name, const std::string& path,
                         const std::vector<std::uint8_t>& bytes, std::string& error) {
    switch (write_unnamed(dir_fd, name, path, bytes, error)) {
        case unnamed_result::written: return true;
        case unnamed_result::failed: return false;
        case unnamed_result::cant: break;
    }
    // Written beside its place and renamed into it, so that the file is whole or absent.
    temporary_file temp(dir_fd, name);
    int failed = temp.made() ? 0 : errno;
    if (failed == 0) failed = write_all(temp.fd(), bytes.data(), bytes.size());
    if (!temp.close() && failed == 0) failed = errno;
    if (failed == 0 && !temp.rename_to(name)) failed = errno;
    if (failed != 0) {
        error = path + ": " + (failed == EEXIST ? std::string(taken) : reason(failed));
        return false;
    }
    return true;
}

void remove_unfinished_files() {
    for (unfinished_file& slot : unfinished) {
        if (slot.live.load()) ::unlinkat(slot.dir_fd, slot.name, 0);
    }
}
