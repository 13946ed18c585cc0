// Writing a file whole or not at all (write_whole.cpp), for the page images and any other file
// ruvel makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes bytes to path. The file appears whole or not at all: it is written as a new file of
// its own beside it (path + ".part-" and six letters) and renamed into place. False with the
// reason in error on failure.
bool write_file_whole(const std::string& path, const std::vector<std::uint8_t>& bytes,
                      std::string& error);

// Removes every file that write_file_whole is writing at this moment, for a signal that ends
// the process midway. Async-signal-safe.
void remove_unfinished_files();
