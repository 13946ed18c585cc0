// The page's input_byte (services.h): a byte of the input file at hand is taken from the page's
// window onto the file in line, as glibc's getc_unlocked takes it from the stream's buffer. In
// emscripten's libc every getc_unlocked is a call, and one that Asyncify instruments, since the
// stream's read can wait for the page. The web build names this header as the platform's
// input_byte (RUVEL_INPUT_BYTE, CMakeLists.txt).
#pragma once

#include <cstdio>

// The input file's next bytes, [at, end), for the stream that open_input_file gave. Every read
// of that stream takes its bytes from here first, through input_byte or through the
// stream, which holds no bytes of its own: the bytes come in the file's order whichever way they
// are read.
struct web_input_window {
    std::FILE* stream = nullptr;
    const unsigned char* at = nullptr;
    const unsigned char* end = nullptr;
};
extern web_input_window web_input;

// Once the window is empty: the next bytes read into it, and the first of them; EOF at the end
// of the file. For any other stream, the libc's getc_unlocked.
int web_input_next(std::FILE* stream);

inline int input_byte(std::FILE* stream) {
    if (stream == web_input.stream && web_input.at != web_input.end) return *web_input.at++;
    return web_input_next(stream);
}
