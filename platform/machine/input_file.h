// The input file (input_file.cpp): open_input_file of services.h, read through a stream that
// can show the page while a slow file keeps the viewer waiting.
#pragma once

// Runs hook while a read of the input file waits, every 100 ms, and after each read.
void set_input_wait_hook(void (*hook)());

// In that same wait, watches the descriptor that fd() returns (none when -1) and runs on_input
// when it has input.
void set_input_watch(int (*fd)(), void (*on_input)());
