// The input file (input_file.cpp): open_input_file of services.h, read through a stream that
// can show the page while a slow file keeps the viewer waiting.
#pragma once

#include "platform/portable/text_filter.h"

// The file that open_input_file(name) opens: "-" is standard input, as /dev/stdin opens it (a
// file named "-" is read as ./-); any other name is itself. Null stays null.
const char* input_path(const char* name);

// Runs hook while a read of the input file waits, every 100 ms, and after each read.
void set_input_wait_hook(void (*hook)());

// In that same wait, watches the descriptor that fd() returns (none when -1) and runs on_input
// when it has input.
void set_input_watch(int (*fd)(), void (*on_input)());

// How the file's bytes are read: converted on their way to the viewer as options say (see
// text_filter.h), and judged for the hint when survey is true. Before the file is opened.
void set_input_text(const text_options& options, bool survey);

// Runs hook once, when the file's first bytes are about to reach the viewer: the reading is
// decided (input_reading), and the survey has them.
void set_first_bytes_hook(void (*hook)());

// How the file's bytes are read: the options set, or those RUVEL_ENCODING=auto decided on.
const text_options& input_reading();

// What was read of the file, unconverted, when survey was asked for, and whether the file was
// read to its end.
const text_survey& input_survey();
bool input_at_end();

// Why the last open_input_file gave null, as errno has it (EISDIR for a directory); 0 when
// nothing failed.
int input_open_error();

// How many bytes of the file open_input_file last opened have been read so far, and its size
// (-1 when it has none: a pipe, a terminal).
void input_progress(long long& read, long long& size);
