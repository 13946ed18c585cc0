// Ctrl-C polling (ctrl_c_watch.cpp). Ctrl-C typed while the file is opened, read or drawn: it ends
// ruvel at once, with the page as drawn, status 0, as Ctrl-C at a pause does. Other keys typed
// meanwhile stay queued for the next pause. Only keys from a terminal are looked at; keys from a
// pipe or a file are a script, read only at pauses.
#pragma once

// Runs before_exit (to show the page and write its image) ahead of the end that Ctrl-C brings.
void set_interrupt_hook(void (*before_exit)());

// The terminal to watch for Ctrl-C while the file is read, or -1 when there is none (keys from
// a pipe or a file, or no room left to keep what else is typed).
int interrupt_watch_fd();

// The watched terminal has input: takes it, ends ruvel if it holds Ctrl-C, and queues the rest
// as keys for the next pause.
void take_typed_keys();
