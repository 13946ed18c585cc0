// The viewer: the entry point and the page loop.
#pragma once

#include <cstdint>

// The program's entry point. Sets up the screen and binds the glyph readers, then writes the
// usage line when there is no file name, or views argv[1]; further arguments are ignored.
// Returns the result of its last step, whose low 8 bits are the exit status: 10 after the usage
// line (-1 if writing it failed), otherwise what view_file returns.
int ruvel_main(int argc, char** argv);

// Shows the named file as Shift JIS text, pausing for a key whenever a line feed on the last
// row finds the page full: Ctrl-C (3) ends the viewing, Enter (13) brings one more line, any
// other key the next 15 lines. Returns the byte of the key that ended the wait at the end of
// the file (0-255); after Ctrl-C at a pause, 0, or -1 if closing the file failed; when the file
// can't be opened, the length of the failure message " NAME can't open\n" (-1 where its low 8
// bits would be 0 and so read as success).
std::int16_t view_file(const char* name);
