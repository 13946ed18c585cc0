// The terminal display's shows, written to a pipe: a picture is sent once, and again only when
// it changed.
#include "platform/display/display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>

namespace {

// Everything the display has written to the pipe's read end so far.
std::string take_output(int fd) {
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

TEST(display_shows, an_unchanged_picture_is_not_sent_again) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    settings config;
    config.display = display_mode::sixel;
    start_display(config, fds[1]);
    std::array<std::uint8_t, 65536> vram{};
    vram[0] = 0x03;  // pixel (0, 0) of value 3
    show_page(vram.data());
    const std::string first = take_output(fds[0]);
    EXPECT_NE(first.find("\x1bP"), std::string::npos) << "the first show is a sixel image";
    show_page(vram.data());
    EXPECT_EQ(take_output(fds[0]), "") << "the same picture again: nothing written";
    vram[256] = 0x0C;  // pixel (1, 1)
    show_page(vram.data());
    EXPECT_NE(take_output(fds[0]).find("\x1bP"), std::string::npos) << "a changed picture is sent";
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
