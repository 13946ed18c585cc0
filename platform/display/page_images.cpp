// RUVEL_SNAPSHOT: every key read first takes the page it answers as the next numbered PNG.
//
// Encoding a page costs far more than drawing it, so the viewer only copies the picture at the
// key read and goes on; a few threads encode and write the copies. Each file is named by its
// key read's number and appears whole (written, then renamed). All of them are in place before
// the process ends: at exit(), and in the handler of a signal that ends ruvel, the way out
// (exit_signals.h) waits for the threads to finish the queue. The queue is bounded, so a slow disk
// holds the viewer back rather than filling memory.
#include "platform/display/page_images.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/display/png_writer.h"
#include "platform/files/write_whole.h"
#include "platform/machine/exit_signals.h"
#include "platform/messages.h"
#include "platform/picture.h"

namespace {

constexpr std::size_t most_waiting_pages = 32;  // some 1.2 MB of copies
constexpr int most_threads = 8;
// The way out waits at most this long for the pages still to be written.
constexpr long signal_wait_ms = 10000;
// Names have this many digits from the first page on, so that they sort in page order.
constexpr int name_digits = 9;
constexpr unsigned most_pages = 999999999;

struct page_job {
    unsigned number;
    std::vector<std::uint8_t> picture;  // the picture's 240 rows of 160 bytes, one after another
};

// The page-image writers' shared state. Made once and never destroyed: the threads may still
// be running while static objects are torn down.
struct page_writers {
    std::string dir;
    int dir_fd = -1;  // dir, held open: the pages go where it is, even once it is moved
    std::mutex lock;
    std::condition_variable work_ready, room_ready;
    std::deque<page_job> waiting;  // copied, not yet taken by a thread
    std::vector<page_job> spare;   // buffers to reuse
    std::vector<std::thread> threads;
    std::atomic<unsigned> submitted{0}, written{0};  // pages queued; pages done (or failed)
    // The lowest page that couldn't be written, 0 while none: no later page is kept.
    std::atomic<unsigned> first_failed{0};
    int sleeping = 0;  // threads waiting for work
};
page_writers* writers = nullptr;
unsigned page_number = 0;

// The signals that end the process when sent, held off around the queue's lock so that their
// handler, which waits for the threads, never runs while this thread holds it.
sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    add_sent_ending_signals(set);
    return set;
}

// The signals the writers' threads never take: the ending ones that are sent, and the stop and
// continue, whose handlers must break off the viewer's own wait.
sigset_t signals_for_the_viewer() {
    sigset_t set = ending_signals();
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    return set;
}

// Set in the writers' threads: a fault of a writer's own ends the process from that thread,
// which can't wait for itself.
thread_local bool in_page_writer = false;

// Whether a page numbered number comes after one that couldn't be written.
bool after_a_failure(unsigned number) {
    const unsigned failed = writers->first_failed.load();
    return failed != 0 && number > failed;
}

// A page that can't be written ends the run, with one line: the pages before it stay, and no
// later one is kept (the threads write several at once, so one may already be in place: it is
// removed), so that the images are always the run's first pages, without a gap.
void write_page(const page_job& job) {
    if (after_a_failure(job.number)) return;
    std::string error;
    const std::string name = page_image_name(job.number);
    const std::string path = writers->dir + "/" + name;
    if (job.number > most_pages) {
        error = "more than " + std::to_string(most_pages) + " pages";
    } else if (write_page_png(picture_rows{job.picture.data(), picture_row_bytes}, writers->dir_fd,
                              name, path, error)) {
        if (after_a_failure(job.number)) ::unlinkat(writers->dir_fd, name.c_str(), 0);
        return;
    }
    unsigned failed = writers->first_failed.load();
    while ((failed == 0 || job.number < failed) &&
           !writers->first_failed.compare_exchange_weak(failed, job.number)) {}
    // A later page that another thread has put in place already goes.
    const unsigned last = writers->submitted.load();
    for (unsigned later = job.number + 1; later <= last && later <= most_pages; ++later) {
        ::unlinkat(writers->dir_fd, page_image_name(later).c_str(), 0);
    }
    if (failed != 0) return;  // one line, from the first failure; its ending is under way
    print_message("RUVEL_SNAPSHOT: " + error);
    end_with_status(page_image_failure_status);
}

// Whether dir holds a page image of an earlier run (a file, not a directory, named by digits
// and ".png", as this and earlier versions name them): the first such name, or "".
std::string earlier_page_image(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return "";
    std::string found;
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        const std::size_t digits = name.find_first_not_of("0123456789");
        struct stat st {};
        if (digits > 0 && digits != std::string::npos && name.size() == digits + 4 &&
            name.compare(digits, 4, ".png") == 0 &&
            ::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISDIR(st.st_mode)) {
            found = name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

void run_writer() {
    in_page_writer = true;
    std::unique_lock<std::mutex> hold(writers->lock);
    for (;;) {
        // A thread sleeps only when the queue is empty, so while pages wait one is awake.
        while (writers->waiting.empty()) {
            ++writers->sleeping;
            writers->work_ready.wait(hold);
            --writers->sleeping;
        }
        page_job job = std::move(writers->waiting.front());
        writers->waiting.pop_front();
        writers->room_ready.notify_one();
        hold.unlock();
        write_page(job);
        hold.lock();
        writers->spare.push_back(std::move(job));
        writers->written.fetch_add(1);
    }
}

// On the way out, at exit() or in a signal's handler (so only async-signal-safe calls): waits
// until the threads have written every queued page.
void wait_for_pages() {
    if (in_page_writer) return;
    const timespec pause{0, 200000};
    for (long waited = 0; waited < signal_wait_ms * 5; ++waited) {
        if (writers->written.load() >= writers->submitted.load()) return;
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

std::string page_image_name(unsigned number) {
    char name[32];
    std::snprintf(name, sizeof name, "%0*u.png", name_digits, number);
    return name;
}

bool start_page_images(const std::string& dir, std::string& error) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        error = dir + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = dir + ": not a directory";
        return false;
    }
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        error = dir + ": " + std::strerror(errno);
        return false;
    }
    // Runs never mix: the pages of an earlier run are neither overwritten nor joined.
    if (const std::string earlier = earlier_page_image(dir); !earlier.empty()) {
        error = dir + ": holds page images of an earlier run (" + earlier +
                "); name an empty directory, or remove them";
        return false;
    }
    const int dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        error = dir + ": " + std::strerror(errno);
        return false;
    }
    writers = new page_writers;
    writers->dir = dir;
    writers->dir_fd = dir_fd;  // open as long as the process: the writers outlive main
    // The threads never take the ending signals: those go to the viewer's thread, whose
    // handler waits for the threads.
    const sigset_t viewers = signals_for_the_viewer();
    sigset_t old;
    ::pthread_sigmask(SIG_BLOCK, &viewers, &old);
    const unsigned cores = std::thread::hardware_concurrency();
    const int count = std::clamp(static_cast<int>(cores) - 1, 1, most_threads);
    for (int i = 0; i < count; ++i) writers->threads.emplace_back(run_writer);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // Last, a page image still being written (the wait ran out, or a writer's fault ended
    // the process) is removed: none is left half-written.
    run_on_the_way_out(remove_unfinished_files);
    run_on_the_way_out(wait_for_pages);
    return true;
}

void write_next_page_image(const std::uint8_t* vram) {
    if (writers == nullptr || writers->first_failed.load() != 0) return;
    // The copy first, before the writers' lock is taken: the frame buffer may be a mapped file,
    // and a bus error while it is read (the file cut short under ruvel) ends ruvel from here.
    // With the lock free, the writers still take and write every page queued before it, and the
    // way out, which waits for them, ends at once.
    // Only the picture: 240 rows of 160 bytes, not the 96 bytes after each.
    static std::vector<std::uint8_t> copy;  // the viewer's thread only
    copy.resize(static_cast<std::size_t>(picture_height) * picture_row_bytes);
    for (int y = 0; y < picture_height; ++y) {
        std::memcpy(copy.data() + y * picture_row_bytes, vram + y * scan_line_bytes,
                    picture_row_bytes);
    }
    const sigset_t ending = ending_signals();
    sigset_t old;
    ::pthread_sigmask(SIG_BLOCK, &ending, &old);
    bool wake = false;
    {
        std::unique_lock<std::mutex> hold(writers->lock);
        writers->room_ready.wait(hold, [] { return writers->waiting.size() < most_waiting_pages; });
        page_job job;
        if (!writers->spare.empty()) {
            job = std::move(writers->spare.back());
            writers->spare.pop_back();
        }
        job.number = ++page_number;
        job.picture.swap(copy);  // the spare's buffer takes the next copy
        writers->waiting.push_back(std::move(job));
        writers->submitted.fetch_add(1);
        // A thread is woken only when the pages waiting outnumber the threads awake: an awake
        // one takes the next page without being told, and waking one for every page cost the
        // viewer more than the copy.
        const auto awake = static_cast<int>(writers->threads.size()) - writers->sleeping;
        wake = writers->sleeping > 0 && static_cast<int>(writers->waiting.size()) > awake;
    }
    if (wake) writers->work_ready.notify_one();
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}
