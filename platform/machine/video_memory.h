// Video memory (video_memory.cpp): the 65,536 bytes that services.h declares, ordinary memory
// unless a file backs them.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

// Backs video memory with the file at path, mapped shared, so that what is drawn is in the file
// at once and a later run draws over it. A missing or empty file becomes 65,536 zero bytes.
// Without a call, video memory is ordinary memory, all zero. On failure returns false with the
// reason in error, and leaves the file as it was (one made here is removed).
// refused, if set, is asked about the file once it is open (or made), before anything is written
// to it: a reason not to use it, or empty. A lock that another process holds is named for what
// holds it: another ruvel (this program, or one named ruvel), another program, or a process.
bool map_video_memory_file(const std::string& path,
                           const std::function<std::string(const struct stat&)>& refused,
                           std::string& error);

// Who holds the lock (flock) on the file st describes, as /proc/locks says, for a line saying
// why it can't be had: "in use by another ruvel (process N)" when that process runs this very
// program or one named ruvel; otherwise "locked by another program, NAME (process N)", or
// "locked by another process" where no holder is found.
std::string lock_holder(const struct stat& st);
