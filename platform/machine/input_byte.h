// The input file's byte read, services.h's input_byte, on Linux and in the tests: glibc's
// getc_unlocked, in line, which is a read of the stream's buffer. Unlocked: only the viewer's
// thread reads the stream (input_file.cpp opens it without a lock), and a lock a byte was a
// large part of paging a file headless.
#pragma once

#include <stdio.h>

inline int input_byte(std::FILE* stream) { return getc_unlocked(stream); }
