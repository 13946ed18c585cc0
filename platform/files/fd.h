// File descriptors that close themselves, and the one loop that writes bytes out whole (fd.cpp).
#pragma once

#include <cstddef>

// Owns a file descriptor: closes it when it goes, unless it was released first. -1 owns nothing.
class unique_fd {
  public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    ~unique_fd() { reset(); }
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    // Gives the descriptor up without closing it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes what it owns, if anything, and owns fd instead.
    void reset(int fd = -1);

    // Closes what it owns now, for a caller that must know: false with errno set when close
    // reports an error (a write that the disk refused late). Owns nothing after it either way.
    bool close();

  private:
    int fd_ = -1;
};

// Writes the size bytes at data to fd, all of them: on after a short write or a signal (EINTR).
// Returns 0 once all are written, else the errno of the write that failed (ENOSPC for one that
// wrote nothing).
int write_all(int fd, const void* data, std::size_t size);

// write_all for a descriptor that may be non-blocking (a terminal or a pipe that another program
// set so): where it has no room (EAGAIN), waits until it has, rather than failing.
int write_all_waiting(int fd, const void* data, std::size_t size);
