// The way out of the process (exit_signals.cpp): steps that must run however ruvel ends, but for
// SIGKILL: at exit(), and when any signal whose default action ends the process ends it (those
// sent, as TERM, HUP, INT, QUIT, USR1 or ALRM, and those of a fault, as SEGV or BUS).
#pragma once

#include <signal.h>

#include <cstddef>

// Runs step on every way out, once, after the steps registered later (the last registered runs
// first). On a signal the steps run in its handler, then the signal ends the process as it
// would have: each step must be async-signal-safe. At most 8 steps.
void run_on_the_way_out(void (*step)());

// Adds to set every signal that ends the process and that another process sends (every ending
// signal but those a thread's own fault raises in it: SEGV, BUS, FPE, ILL, TRAP, SYS).
// A thread that blocks these leaves them to the others. Nothing that can wait on another
// process (a write to a terminal or a pipe) may hold them off: they must always end the run.
void add_sent_ending_signals(sigset_t& set);

// Writes what it can of size bytes to fd without waiting more than about half a second in all,
// and whatever fd's reader is doing (a terminal paused with Ctrl-S, a pipe nobody reads): for
// the way out, which must never hang. Async-signal-safe.
void write_briefly(int fd, const void* bytes, std::size_t size);

// When a bus error ends the process at an address in [begin, begin + size) (a mapped file cut
// short under us), writes line (length bytes, kept by the caller) on standard error after the
// steps have run.
void say_on_bus_error(const void* begin, std::size_t size, const char* line, std::size_t length);

// Ends the process with status, from any thread: the steps run in the thread that takes the
// ending signals (a thread that blocks them, as the page-image writers do, leaves them to it),
// once it isn't holding them off, and the process exits with status. Async-signal-safe.
void end_with_status(int status);

// Ends the process because a write of the page's text to output failed with error (an errno):
// the steps run first, so that the terminal is given back. EPIPE, a pipe whose reader has gone,
// then ends it quietly by SIGPIPE, as it ends cat (a shell sees 141); any other error writes
// one line on standard error naming output and the error, and the status is 1.
[[noreturn]] void end_after_failed_write(const char* output, int error);

// SIGTSTP runs before_stop (which gives the terminal back), then stops the process; SIGCONT
// runs after_continue (raw mode again), told whether it ends that stop of ours (false for a
// SIGCONT without one, or after a SIGSTOP, which no handler sees). Both async-signal-safe.
void on_stop_and_continue(void (*before_stop)(), void (*after_continue)(bool after_our_stop));
