// Video memory (video_memory.cpp): the 65,536 bytes that services.h declares, ordinary memory
// unless a file backs them.
#pragma once

#include <string>

// Backs video memory with the file at path, mapped shared, so that what is drawn is in the file
// at once and a later run draws over it. A missing or empty file becomes 65,536 zero bytes.
// Without a call, video memory is ordinary memory, all zero. On failure returns false with the
// reason in error, and leaves the file as it was.
bool map_video_memory_file(const std::string& path, std::string& error);
