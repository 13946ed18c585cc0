#include "platform/files/fd.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

void unique_fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool unique_fd::close() {
    if (fd_ < 0) return true;
    // Released first, so the destructor can't close again a number since reused elsewhere.
    const int fd = release();
    return ::close(fd) == 0;
}

namespace {

// The one loop that writes bytes out whole: a write broken off by a signal is tried again, and
// where wait_for_room is set, a full non-blocking descriptor is waited on until it has room.
int write_out(int fd, const void* data, std::size_t size, bool wait_for_room) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN && wait_for_room) {
            pollfd room{fd, POLLOUT, 0};
            ::poll(&room, 1, -1);  // broken off by a signal, it is tried again
        } else if (!(n < 0 && errno == EINTR)) {
            return n < 0 ? errno : ENOSPC;
        }
    }
    return 0;
}

}  // namespace

int write_all(int fd, const void* data, std::size_t size) {
    return write_out(fd, data, size, false);
}

int write_all_waiting(int fd, const void* data, std::size_t size) {
    return write_out(fd, data, size, true);
}
