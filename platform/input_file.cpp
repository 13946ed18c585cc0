#include <sys/stat.h>

#include <cstdio>

#include "platform/services.h"

std::FILE* open_input_file(const char* name) {
    std::FILE* stream = std::fopen(name, "rb");
    if (stream == nullptr) return nullptr;
    // The original machine can't open a directory; neither do we, although Linux would.
    struct stat st {};
    if (::fstat(::fileno(stream), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(stream);
        return nullptr;
    }
    // The viewer reads one byte at a time; a larger buffer makes each read a memory access.
    std::setvbuf(stream, nullptr, _IOFBF, 1 << 16);
    return stream;
}
