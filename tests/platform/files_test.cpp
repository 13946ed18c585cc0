// The file-safety room: descriptors that close themselves, and the one write-all loop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/files/fd.h"

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(unique_fd, closes_what_it_owns_once_and_never_what_it_gave_up) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    {
        unique_fd read_end(p[0]);
        unique_fd moved(std::move(read_end));
        EXPECT_FALSE(read_end);
        EXPECT_EQ(moved.get(), p[0]);
    }
    EXPECT_FALSE(is_open(p[0])) << "closed when its last owner went";
    unique_fd write_end(p[1]);
    const int kept = write_end.release();
    write_end.reset();
    EXPECT_TRUE(is_open(kept)) << "released, so not closed";
    unique_fd again(kept);
    EXPECT_TRUE(again.close());
    EXPECT_FALSE(is_open(kept));
    EXPECT_TRUE(again.close()) << "nothing left to close";
}

TEST(write_all, writes_every_byte_through_short_writes_and_says_why_it_stopped) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // More than a pipe holds: the writes come back short until the reader takes the bytes.
    const std::string bytes(1 << 20, 'x');
    std::string read;
    std::thread reader([&] {
        char buf[4096];
        for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) read.append(buf, n);
    });
    EXPECT_EQ(write_all(p[1], bytes.data(), bytes.size()), 0);
    ::close(p[1]);
    reader.join();
    EXPECT_EQ(read, bytes);
    ::close(p[0]);

    ASSERT_EQ(::pipe(p), 0);
    ::close(p[0]);
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    EXPECT_EQ(write_all(p[1], "a", 1), EPIPE) << "a pipe nobody reads";
    ::sigaction(SIGPIPE, &old, nullptr);
    ::close(p[1]);
    EXPECT_EQ(write_all(p[1], "a", 1), EBADF) << "a closed descriptor";
    EXPECT_EQ(write_all(-1, "", 0), 0) << "nothing to write";
}

}  // namespace
