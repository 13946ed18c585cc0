// The grid's rows as lines of text (text_rows.cpp), for a standard output that isn't a terminal:
// each row once, when a scroll takes it off the top of the screen, and at the end the rows
// still on it.
#pragma once

#include <cstdint>

// From now on, each row that a scroll takes off the top of the screen in vram is written to
// out_fd as a line of its recognised text cells (append_plain_row, 80 columns). Lines are held
// and written out at flush_text_rows, and whenever 64 KiB are held. A write that fails ends
// the run (end_after_failed_write).
void start_text_rows(int out_fd, const std::uint8_t* vram);

// Writes out the lines held.
void flush_text_rows();

// At the end of the file: the rows still on the screen, from the top down to the last one that
// shows anything, then everything held is written out.
void finish_text_rows();
