// Page images on the way out: a bus error while the page is copied from video memory that is a
// mapped file (RUVEL_VRAM cut short under ruvel) still lets the writers finish every page queued
// before it. Run in a child process, which the bus error ends.
#include "platform/display/page_images.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/run_binary.h"
#include "tests/support/within_a_minute.h"

namespace {

namespace fs = std::filesystem;

// The child's status, or -1 if it hasn't ended within a minute.
int wait_for_child(pid_t pid) {
    int status = 0;
    if (within_a_minute([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

TEST(page_images, a_bus_error_while_a_page_is_copied_leaves_every_queued_page_written) {
    temp_dir images, work;
    const std::string vram_path = work.file("vram", std::string(65536, '\x1b'));
    constexpr int queued = 32;  // as many as the queue holds: most are still waiting at the fault
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = ::open(vram_path.c_str(), O_RDWR);
        void* vram = ::mmap(nullptr, 65536, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        std::string error;
        if (fd < 0 || vram == MAP_FAILED ||
            !start_page_images(images.path, "RUVEL_SNAPSHOT", error))
            ::_exit(100);
        for (int i = 0; i < queued; ++i) write_next_page_image(static_cast<std::uint8_t*>(vram));
        if (::ftruncate(fd, 0) != 0) ::_exit(101);
        write_next_page_image(static_cast<std::uint8_t*>(vram));  // the bus error ends it here
        ::_exit(102);
    }
    EXPECT_EQ(wait_for_child(pid), 128 + SIGBUS);
    int written = 0;
    for (const auto& entry : fs::directory_iterator(images.path)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".part"), std::string::npos) << name << ": a temporary file is left";
        ++written;
    }
    EXPECT_EQ(written, queued) << "every page queued before the bus error";
    EXPECT_TRUE(fs::exists(images.path + "/" + page_image_name(queued)));
}

}  // namespace
