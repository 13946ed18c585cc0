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

#include "platform/files/fd.h"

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

// A new file of a name no one could have planted, beside the place it is for (mkstemp:
// O_CREAT | O_EXCL, so never a link or a FIFO that was there before). Noted as unfinished, so
// that a signal's way out removes it, and removed when it goes unless it was renamed into place.
class temporary_file {
  public:
    explicit temporary_file(const std::string& place) : path_(place + ".part-XXXXXX") {
        fd_.reset(::mkostemp(path_.data(), O_CLOEXEC));
        made_ = static_cast<bool>(fd_);
        if (made_) slot_ = note_unfinished(path_);
    }
    ~temporary_file() {
        fd_.reset();
        if (made_ && !renamed_) ::unlink(path_.c_str());
        note_finished(slot_);
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    // Whether it was made; errno says why not.
    bool made() const { return made_; }
    int fd() const { return fd_.get(); }
    // Closes it, reporting a failure of close (errno).
    bool close() { return fd_.close(); }
    // Renames it into place; false with errno on failure, and then it is removed as usual.
    bool rename_to(const std::string& place) {
        if (std::rename(path_.c_str(), place.c_str()) != 0) return false;
        renamed_ = true;
        return true;
    }

  private:
    std::string path_;
    unique_fd fd_;
    bool made_ = false, renamed_ = false;
    unfinished_file* slot_ = nullptr;
};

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
    unique_fd file(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!file) return unnamed_result::cant;
    if (const int failed = write_all(file.get(), bytes.data(), bytes.size())) {
        error = path + ": " + std::strerror(failed);
        return unnamed_result::failed;
    }
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.get());
    const bool linked = ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (!file.close() && linked) {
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
    // Written beside its place and renamed into it, so that the file is whole or absent, with
    // the mode a new file gets.
    temporary_file temp(path);
    int failed = temp.made() ? 0 : errno;
    if (failed == 0 && ::fchmod(temp.fd(), 0666 & ~creation_mask()) != 0) failed = errno;
    if (failed == 0) failed = write_all(temp.fd(), bytes.data(), bytes.size());
    if (!temp.close() && failed == 0) failed = errno;
    if (failed == 0 && !temp.rename_to(path)) failed = errno;
    if (failed != 0) {
        error = path + ": " + std::strerror(failed);
        return false;
    }
    return true;
}

void remove_unfinished_files() {
    for (unfinished_file& slot : unfinished) {
        if (slot.live.load()) ::unlink(slot.path);
    }
}
