// RUVEL_SNAPSHOT: every key read first takes the page it answers as the next numbered PNG.
//
// Encoding a page costs far more than drawing it, so the viewer only copies the picture at the
// key read and goes on; a few threads encode and write the copies. Each file is named by its
// key read's number and appears whole (written, then linked in), never over a file that is there.
// The run claims the folder (a lock that another run sees) for as long as it writes. All of them
// are in place before the process ends: at exit(), and in the handler of a signal that ends
// ruvel, the way out (exit_signals.h) waits for the threads to finish the queue. The queue is a
// ring of a few pages, so a slow disk holds the viewer back rather than filling memory; the
// viewer fills it without a lock and without a system call unless the ring is full or a thread
// must be woken, so that a signal's handler, which waits for the threads, may run at any moment
// of the viewer's. While the ring is full, the viewer encodes its page itself, straight from the
// frame buffer, rather than wait: the threads then only write that page's file, so that on two
// CPUs the picture isn't copied and read again elsewhere, and both CPUs encode. The
// threads never get more than a few pages ahead of the lowest page not yet written, so that a
// thread held back can't find the disk filled by the pages after its own.
#include "platform/display/page_images.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/display/png_writer.h"
#include "platform/files/write_whole.h"
#include "platform/machine/exit_signals.h"
#include "platform/machine/video_memory.h"
#include "platform/messages.h"
#include "platform/picture.h"

namespace {

constexpr std::size_t most_waiting_pages = 32;  // some 1.2 MB of copies
constexpr int most_threads = 8;
// A viewer held back by a full ring goes on once about this many slots are free.
constexpr unsigned ring_pages_freed_at_once = 8;
// The threads take a page only this many threads' worth ahead of the lowest page not yet
// written: a page in hand is never behind more than that many pages taking the disk's room.
constexpr unsigned pages_ahead_per_thread = 2;
// The way out waits at most this long for the pages still to be written.
constexpr long signal_wait_ms = 10000;
// Names have this many digits from the first page on, so that they sort in page order; the
// largest page is the largest number of that many digits.
constexpr int name_digits = 9;
constexpr unsigned most_pages = [] {
    unsigned largest = 0;
    for (int i = 0; i < name_digits; ++i) largest = largest * 10 + 9;
    return largest;
}();

// A place in the ring for one page: page n goes in slot (n - 1) % most_waiting_pages.
struct page_slot {
    // free: the viewer may fill it; full: it holds a page not yet settled; viewer_waits: full,
    // and the viewer waits for it to be free.
    enum : unsigned { free = 0, full = 1, viewer_waits = 2 };
    std::atomic<unsigned> state{free};
    unsigned number = 0;
    std::vector<std::uint8_t> picture;  // the picture's 240 rows of 160 bytes, one after another
    // Or, where encoded, the page image itself, encoded by the viewer.
    bool encoded = false;
    std::vector<std::uint8_t> file;
};

// A thread's wait on word while it holds value, and the wake of up to count such waits.
void wait_on(std::atomic<unsigned>& word, unsigned value) {
    static_assert(sizeof(std::atomic<unsigned>) == sizeof(int));
    ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr,
              0);
}
void wake_on(std::atomic<unsigned>& word, int count) {
    ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr,
              0);
}

// The page-image writers' shared state. Made once and never destroyed: the threads may still
// be running while static objects are torn down.
struct page_writers {
    std::string dir;
    std::string label;  // what the failure line starts with: the setting or option that asked
    int dir_fd = -1;    // dir, held open: the pages go where it is, even once it is moved
    bool dir_locked = false;
    std::unique_ptr<page_slot[]> slots{new page_slot[most_waiting_pages]};
    // Whether the viewer encodes its page while the ring is full: where the threads have a CPU
    // of their own to write on meanwhile. On one CPU that gains nothing and costs a wait a page.
    bool viewer_encodes = false;
    std::vector<std::uint8_t> viewer_file;  // the viewer's: a page it encoded itself
    std::mutex lock;                        // the threads' alone: the viewer never takes it
    std::vector<std::thread> threads;
    unsigned window = 1;  // how far past settled_below a page may be taken
    // Written under lock, read by the viewer too: the next page a thread takes; every page below
    // settled_below is settled (written, failed or given up).
    std::atomic<unsigned> next_to_take{1}, settled_below{1};
    // Under lock: the pages above settled_below that are settled, and those of them this run has
    // put in place.
    std::set<unsigned> settled_ahead, linked_ahead;
    // Pages in the ring (the viewer adds one once its slot is filled); pages done (or failed).
    std::atomic<unsigned> submitted{0}, written{0};
    // Changed whenever a page may have become takeable, for the threads that wait on it.
    std::atomic<unsigned> events{0};
    std::atomic<int> sleeping{0};       // threads waiting on events
    std::atomic<unsigned> in_place{0};  // pages written and kept
    // The lowest page that couldn't be written, 0 while none: no later page is kept.
    std::atomic<unsigned> first_failed{0};
    // That page's line for standard error, whole ("ruvel: ...\n"), for the way out to write.
    std::deque<std::string> failure_lines;  // under lock; only ever added to
    std::atomic<const std::string*> failure_line{nullptr};
};
page_writers* writers = nullptr;
unsigned page_number = 0;

// The signals the writers' threads never take: the ending ones that are sent, and the stop and
// continue, whose handlers must break off the viewer's own wait.
sigset_t signals_for_the_viewer() {
    sigset_t set;
    sigemptyset(&set);
    add_sent_ending_signals(set);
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

enum class page_outcome { written, failed, given_up };

// Writes one page; failed with the reason in error.
page_outcome write_page(const page_slot& job, std::string& error) {
    if (after_a_failure(job.number)) return page_outcome::given_up;
    if (job.number > most_pages) {
        error = "more than " + std::to_string(most_pages) + " pages";
        return page_outcome::failed;
    }
    const std::string name = page_image_name(job.number);
    const std::string path = writers->dir + "/" + name;
    const bool written = job.encoded
                             ? write_file_whole_at(writers->dir_fd, name, path, job.file, error)
                             : write_page_png(picture_rows{job.picture.data(), picture_row_bytes},
                                              writers->dir_fd, name, path, error);
    return written ? page_outcome::written : page_outcome::failed;
}

// How many of the pages in the ring may be taken now: those not yet taken within the window.
// Exact under the lock; from the viewer, never fewer than there are once its page is in.
int pages_to_take() {
    const unsigned first = writers->next_to_take.load();
    const unsigned last =
        std::min(writers->submitted.load(), writers->settled_below.load() + writers->window - 1);
    return last < first ? 0 : static_cast<int>(last - first + 1);
}

// Wakes a thread for each page that may be taken beyond those the threads awake will take
// without being told (a thread counts as asleep from just before its last look for a page), at
// most limit of them. Waking one for every page cost the viewer more than the copy.
void wake_for_pages(int limit) {
    const int sleeping = writers->sleeping.load();
    if (sleeping == 0) return;
    const int awake = static_cast<int>(writers->threads.size()) - sleeping;
    const int more = std::min({pages_to_take() - awake, sleeping, limit});
    if (more <= 0) return;
    writers->events.fetch_add(1);
    wake_on(writers->events, more);
}

// Under the lock, once a page's writing is over. A page that can't be written ends the run,
// with one line that names the lowest page missing and why it failed: the pages before it stay,
// and no later one is kept (the threads write several at once, so one may already be in place:
// this run's own are removed, and a file of anyone else's is left alone), so that the images are
// always the run's first pages, without a gap. True for the first failure, which ends the run.
bool settle(unsigned number, page_outcome outcome, const std::string& error) {
    bool ends = false;
    if (outcome == page_outcome::written) {
        if (after_a_failure(number)) {
            ::unlinkat(writers->dir_fd, page_image_name(number).c_str(), 0);
        } else {
            writers->in_place.fetch_add(1);
            if (number > writers->settled_below.load()) writers->linked_ahead.insert(number);
        }
    } else if (outcome == page_outcome::failed) {
        const unsigned failed = writers->first_failed.load();
        if (failed == 0 || number < failed) {
            ends = failed == 0;
            writers->first_failed.store(number);
            writers->failure_lines.push_back("ruvel: " + printable(writers->label + ": " + error) +
                                             "\n");
            writers->failure_line.store(&writers->failure_lines.back());
            auto later = writers->linked_ahead.upper_bound(number);
            for (auto page = later; page != writers->linked_ahead.end(); ++page) {
                ::unlinkat(writers->dir_fd, page_image_name(*page).c_str(), 0);
                writers->in_place.fetch_sub(1);
            }
            writers->linked_ahead.erase(later, writers->linked_ahead.end());
        }
    }
    if (number != writers->settled_below.load()) {
        writers->settled_ahead.insert(number);
        return ends;
    }
    unsigned below = number + 1;
    auto& ahead = writers->settled_ahead;
    while (!ahead.empty() && *ahead.begin() == below) {
        ahead.erase(ahead.begin());
        ++below;
    }
    writers->settled_below = below;
    auto& linked = writers->linked_ahead;
    linked.erase(linked.begin(), linked.lower_bound(below));
    // Pages the window held back may be taken now: threads are woken for those that the threads
    // awake (this one among them) won't take.
    wake_for_pages(most_threads);
    return ends;
}

// Whether dir_fd holds a page image of an earlier run (a file, not a directory, named by digits
// and ".png", as this and earlier versions name them): the first such name, or "".
std::string earlier_page_image(int dir_fd) {
    DIR* d = ::fdopendir(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
    std::string error;
    for (;;) {
        // A thread sleeps only when no page may be taken, so while pages may, one is awake: it
        // counts itself asleep before its last look, and sleeps only if nothing has changed
        // since (the viewer and the other threads change events after making a page takeable).
        while (pages_to_take() == 0) {
            writers->sleeping.fetch_add(1);
            const unsigned seen = writers->events.load();
            if (pages_to_take() == 0) {
                hold.unlock();
                wait_on(writers->events, seen);
                hold.lock();
            }
            writers->sleeping.fetch_sub(1);
        }
        const unsigned number = writers->next_to_take.fetch_add(1);
        page_slot& job = writers->slots[(number - 1) % most_waiting_pages];
        hold.unlock();
        const page_outcome outcome = write_page(job, error);
        hold.lock();
        // The ending is asked for before the page counts as done: the way out, once it sees
        // every page done, finds the status set.
        if (settle(number, outcome, error)) end_with_status(page_image_failure_status);
        if (job.state.exchange(page_slot::free) == page_slot::viewer_waits) {
            wake_on(job.state, 1);
        }
        writers->written.fetch_add(1);
    }
}

// On the way out, at exit() or in a signal's handler (so only async-signal-safe calls): waits
// until the threads have written every queued page; removes a page still being written (the wait
// ran out, or a writer's fault ended the process), so that none is left half-written; lets the
// folder go; and says why a page couldn't be written, if one couldn't.
void finish_page_images() {
    if (!in_page_writer) {
        const timespec pause{0, 200000};
        for (long waited = 0; waited < signal_wait_ms * 5; ++waited) {
            if (writers->written.load() >= writers->submitted.load()) break;
            ::nanosleep(&pause, nullptr);
        }
    }
    remove_unfinished_files();
    if (writers->dir_locked) ::flock(writers->dir_fd, LOCK_UN);
    if (const std::string* line = writers->failure_line.load()) {
        write_briefly(2, line->data(), line->size());
    }
}

// The CPUs this process may run on (taskset, a container's share), at least 1.
int usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
    return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

}  // namespace

std::string page_image_name(unsigned number) {
    char name[32];
    std::snprintf(name, sizeof name, "%0*u.png", name_digits, number);
    return name;
}

bool start_page_images(const std::string& dir, const std::string& label, std::string& error) {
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
    // Readable, for the lock; a folder that can only be written to is written without one.
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        error = dir + ": " + std::strerror(errno);
        return false;
    }
    // One run at a time writes into a folder: a second one at once is refused here, and a file
    // that anyone puts there meanwhile is never written over (write_whole.h). Where the folder
    // can't be locked (a file system without locks), the names alone keep runs apart.
    const bool locked = ::flock(dir_fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked && errno == EWOULDBLOCK) {
        struct stat held {};
        ::fstat(dir_fd, &held);
        error = dir + ": " + lock_holder(held);
        ::close(dir_fd);
        return false;
    }
    // Runs never mix: the pages of an earlier run are neither overwritten nor joined.
    if (const std::string earlier = earlier_page_image(dir_fd); !earlier.empty()) {
        error = dir + ": holds page images of an earlier run (" + earlier +
                "); name an empty directory, or remove them";
        ::close(dir_fd);
        return false;
    }
    writers = new page_writers;
    writers->dir = dir;
    writers->label = label;
    writers->dir_fd = dir_fd;  // open as long as the process: the writers outlive main
    writers->dir_locked = locked;
    // The threads never take the ending signals: those go to the viewer's thread, whose
    // handler waits for the threads.
    const sigset_t viewers = signals_for_the_viewer();
    sigset_t old;
    ::pthread_sigmask(SIG_BLOCK, &viewers, &old);
    // One CPU for the viewer, the others (of those this process may run on) for the writers.
    const int cpus = usable_cpus();
    const int count = std::clamp(cpus - 1, 1, most_threads);
    writers->viewer_encodes = cpus >= 2;
    writers->window = pages_ahead_per_thread * static_cast<unsigned>(count);
    for (int i = 0; i < count; ++i) writers->threads.emplace_back(run_writer);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    run_on_the_way_out(finish_page_images);
    return true;
}

unsigned page_images_in_place() { return writers == nullptr ? 0 : writers->in_place.load(); }

void write_next_page_image(const std::uint8_t* vram) {
    if (writers == nullptr || writers->first_failed.load() != 0) return;
    // The viewer's own: no lock, and signals are never held off, so that an ending signal's
    // handler (which waits for the threads, who never wait for the viewer) may come anywhere.
    // The slot's earlier page must be settled first. While the ring is full, the viewer encodes
    // the page meanwhile (on two CPUs or more), into a buffer of its own (the slot's is still a
    // thread's), reading the frame buffer as the copy would; then it waits for that slot. A page
    // not encoded waits for a slot a few pages further on while that one is full, so that the
    // viewer is woken once for those pages, not once a page.
    page_slot& slot = writers->slots[page_number % most_waiting_pages];
    const bool encoded = writers->viewer_encodes && slot.state.load() != page_slot::free &&
                         encode_page_png(frame_buffer_rows(vram), writers->viewer_file);
    while (slot.state.load() != page_slot::free) {
        page_slot& later =
            writers->slots[(page_number + ring_pages_freed_at_once - 1) % most_waiting_pages];
        page_slot& waited = !encoded && later.state.load() != page_slot::free ? later : slot;
        unsigned state = waited.state.load();
        if (state == page_slot::viewer_waits ||
            (state == page_slot::full &&
             waited.state.compare_exchange_strong(state, page_slot::viewer_waits))) {
            wait_on(waited.state, page_slot::viewer_waits);
        }
    }
    // Only the picture: 240 rows of 160 bytes, not the 96 bytes after each. The frame buffer may
    // be a mapped file, and a bus error while it is read (the file cut short under ruvel) ends
    // ruvel from here: the slot isn't in the ring yet, and the threads write every page before
    // it, for the way out, which waits for them.
    slot.encoded = encoded;
    if (encoded) {
        slot.file.swap(writers->viewer_file);  // the slot's earlier buffer is the viewer's next
    } else {
        slot.picture.resize(static_cast<std::size_t>(picture_height) * picture_row_bytes);
        for (int y = 0; y < picture_height; ++y) {
            std::memcpy(slot.picture.data() + y * picture_row_bytes, vram + y * scan_line_bytes,
                        picture_row_bytes);
        }
    }
    slot.number = ++page_number;
    slot.state.store(page_slot::full);
    writers->submitted.fetch_add(1);
    wake_for_pages(1);
}
