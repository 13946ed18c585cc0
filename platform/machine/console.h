// The console (console.cpp): the keys, from a terminal in raw mode or a pipe, the raw input
// beneath them for the display's terminal query, and the watch for Ctrl-C while reading.
#pragma once

#include <cstdint>

// Takes key input from fd. When fd is a terminal, puts it into raw mode and has its settings
// restored on every way out: normal return, exit(), and every signal that ends the process.
// On each of them, whatever of the terminal's input is still unread is dropped.
void start_console(int fd);

// Gives the terminal its settings back, if raw mode is on. Safe to call more than once.
void restore_console();

// After a SIGCONT: when it ends a stop of ours (SIGTSTP), or the terminal was taken from us
// meanwhile (a SIGSTOP, after which the shell had the terminal: it is no longer raw), puts the
// terminal into raw mode again, if it was, and has the next key read or wait that a signal
// breaks off run the continue hook, which shows the page again. A SIGCONT without a stop, or a
// stop that nobody took the terminal in, leaves the page as it stands. Async-signal-safe.
void resume_console(bool after_our_stop);
void set_continue_hook(void (*hook)());
// Runs the continue hook now if ruvel was continued since it last ran (for waits of other parts).
void run_continue_hook_if_continued();

// While waiting for a key (not for the rest of one, nor for a terminal's answer), fd readable
// runs on_ready, which must read what fd holds; then the wait goes on. fd -1: nothing watched.
void set_wait_event(int fd, void (*on_ready)());

// Waits for one byte of key input and returns it, as console_read_key of services.h gives it
// (main.cpp's console_read_key shows the page first): the rest of a key read before first; from a
// terminal, each key read whole and given as key_decoder.h's bytes (an extended key as 0 and
// its scan code, a character as its Shift JIS bytes); 3 forever once input has ended.
std::uint8_t read_key();

// Whether key input from a pipe or a file has run out: a read_key has given 3 because no key
// could come any more. Never for a terminal, whose input ends only when it hangs up.
bool key_input_ran_out();

// The terminal that keys come from, or -1 when they come from a pipe or a file.
int console_terminal_fd();

// One byte of raw key input, for reading a terminal's answer to a query before any key is read
// (so that no decoded key byte is held): bytes put back first, then the input. Waits at most
// timeout_ms; -1 on timeout, -2 once input has ended.
int read_raw_input(int timeout_ms);

// Puts bytes back in front of the key input, to be read again, in order, as keys.
void unread_raw_input(const std::uint8_t* bytes, int count);

// Ctrl-C typed while the file is opened, read or drawn ends ruvel at once, with the page as
// drawn, status 0, as Ctrl-C at a pause does; other keys typed meanwhile stay queued for the
// next pause. Only keys from a terminal are watched: keys from a pipe or a file are a script,
// read only at pauses.
//
// Runs before_exit (to show the page and write its image) ahead of the end that Ctrl-C brings.
void set_ctrl_c_hook(void (*before_exit)());

// The terminal to watch for Ctrl-C while the file is read, or -1 when there is none (keys from
// a pipe or a file, or a terminal that hung up). Watched however many keys are queued.
int ctrl_c_watch_fd();

// The watched terminal has input: takes it, ends ruvel if it holds Ctrl-C, and queues the rest
// as keys for the next pause, dropping what the look-ahead has no room for.
void take_typed_keys();
