// The file-safety room: descriptors that close themselves, the one write-all loop, and files
// written whole.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/fd.h"
#include "platform/files/write_whole.h"

namespace {

// F_GETFD changes nothing and fails on a closed descriptor. The kernel reuses numbers, so the
// answer only means something while nothing else has been opened since the close.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(unique_fd, closes_what_it_owns_once_and_never_what_it_gave_up) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    {
        // The move must leave read_end empty. Both objects are destroyed at the end of this block,
        // and only moved may close the descriptor.
        unique_fd read_end(p[0]);
        unique_fd moved(std::move(read_end));
        EXPECT_FALSE(read_end);
        EXPECT_EQ(moved.get(), p[0]);
    }
    EXPECT_FALSE(is_open(p[0])) << "closed when its last owner went";
    unique_fd write_end(p[1]);
    // After release the object owns nothing, so the reset that follows has nothing to close and
    // the raw number stays open for again to take over.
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
    // The reader has to run beside the writer: write_all blocks once the pipe is full, and with
    // nobody draining it the test would hang. The loop ends when read returns 0, which needs the
    // write end closed, so that close comes before the join.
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
    // By default SIGPIPE would kill the test process at the write. While it is ignored the write
    // fails with EPIPE instead, and the old handling is put back afterwards.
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

// A file that can't be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Names come in the folder's own order, so callers sort them before comparing. A folder that can't
// be opened gives an empty list.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    while (const dirent* entry = d != nullptr ? ::readdir(d) : nullptr) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    if (d != nullptr) ::closedir(d);
    return names;
}

// The file is linked in by its descriptor where the kernel lets the process, else by its /proc
// name: root may do the first everywhere, another user only on newer kernels. Both end with the
// bytes under the name and nothing else in the folder; a name already there is never replaced.
TEST(write_file_whole_at, puts_the_bytes_under_the_name_as_root_and_as_another_user) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char folder[] = "/tmp/ruvel-whole-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    // mkdtemp makes the folder for its owner only; the child below, running as another user, must
    // be able to create a file in it.
    ASSERT_EQ(::chmod(folder, 0777), 0);
    const int dir_fd = ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    const std::string dir = folder;
    // The two contents differ in length and letters, so any overwriting of page.png would show.
    const std::vector<std::uint8_t> first(70000, 'a'), second = {'b', 'c'};
    std::string error;
    EXPECT_TRUE(write_file_whole_at(dir_fd, "page.png", dir + "/page.png", first, error)) << error;
    EXPECT_EQ(read_file(dir + "/page.png"), std::string(first.begin(), first.end()));
    EXPECT_FALSE(write_file_whole_at(dir_fd, "page.png", dir + "/page.png", second, error));
    EXPECT_EQ(error, dir + "/page.png: a file of that name is there already; it is left as it was");
    EXPECT_EQ(read_file(dir + "/page.png"), std::string(first.begin(), first.end()));
    std::string other_error;
    EXPECT_TRUE(write_file_whole_at(dir_fd, "next.png", dir + "/next.png", second, other_error))
        << other_error;
    if (::geteuid() == 0) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string child_error;
            const bool written =
                ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                write_file_whole_at(dir_fd, "other.png", dir + "/other.png", second, child_error);
            ::_exit(written ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(read_file(dir + "/other.png"), "bc");
        struct stat st {};
        EXPECT_EQ(::stat((dir + "/other.png").c_str(), &st), 0);
        // The owner shows that the child really wrote the file as the other user.
        EXPECT_EQ(st.st_uid, 65534u);
    }
    // The whole listing is compared, so a temporary file left behind would fail the test as well.
    std::vector<std::string> names = names_in(dir);
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected =
        ::geteuid() == 0 ? std::vector<std::string>{"next.png", "other.png", "page.png"}
                         : std::vector<std::string>{"next.png", "page.png"};
    EXPECT_EQ(names, expected);
    for (const std::string& name : names) ::unlink((dir + "/" + name).c_str());
    ::close(dir_fd);
    ::rmdir(folder);
}

}  // namespace
