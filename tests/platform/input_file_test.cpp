// The input file's stream, read as the viewer reads it, from a pipe that gives its bytes in
// pieces.
#include "platform/machine/input_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/fd.h"
#include "platform/services.h"
#include "tests/support/run_binary.h"

namespace {

// The stream's waits, as its hook reports them.
std::mutex wait_lock;
std::condition_variable waited;
int waits = 0;
bool reader_done = false;

void count_wait() {
    const std::lock_guard<std::mutex> hold(wait_lock);
    ++waits;
    waited.notify_all();
}

// A character whose bytes come in two writes: the reader has taken the first piece, and waits
// for more, before the second is written. The filter can make nothing of the first piece
// alone; that read must not read as the end of the file.
TEST(input_file, a_character_cut_across_two_reads_comes_whole) {
    struct cut {
        const char* name;
        text_encoding encoding;
        std::string first, second, cp932;
    };
    const cut cases[] = {
        {"UTF-8", text_encoding::utf8, "\xE3", "\x81\x82", "\x82\xA0"},
        {"UTF-8, a piece of three bytes", text_encoding::utf8, "\xF0\x9F\x98", "\x80", "\x81\xAC"},
        {"EUC-JP", text_encoding::euc_jp, "\xA4", "\xA2", "\x82\xA0"},
    };
    for (const cut& c : cases) {
        const temp_dir dir;
        const std::string fifo = dir.path + "/fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        set_input_text({c.encoding, false, false}, false);
        {
            const std::lock_guard<std::mutex> hold(wait_lock);
            waits = 0;
            reader_done = false;
        }
        set_input_wait_hook(count_wait);
        std::FILE* stream = open_input_file(fifo.c_str());
        ASSERT_NE(stream, nullptr) << c.name;
        std::thread writer([&] {
            const unique_fd out(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
            if (!out) return;
            if (write_all(out.get(), c.first.data(), c.first.size()) != 0) return;
            // Taken: the pipe is empty at a wait; then the next wait comes after that read.
            std::unique_lock<std::mutex> hold(wait_lock);
            int after = -1;
            waited.wait(hold, [&] {
                int queued = 0;
                if (after < 0 && ::ioctl(out.get(), FIONREAD, &queued) == 0 && queued == 0) {
                    after = waits;
                }
                return reader_done || (after >= 0 && waits > after);
            });
            if (reader_done) return;
            hold.unlock();
            write_all(out.get(), c.second.data(), c.second.size());
        });
        std::string got;
        for (int byte; (byte = input_byte(stream)) != EOF;) got += static_cast<char>(byte);
        {
            const std::lock_guard<std::mutex> hold(wait_lock);
            reader_done = true;
            waited.notify_all();
        }
        writer.join();
        std::fclose(stream);
        set_input_wait_hook(nullptr);
        EXPECT_EQ(got, c.cp932) << c.name;
    }
    set_input_text({}, false);
}

}  // namespace
