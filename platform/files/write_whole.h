// Writing a file whole or not at all (write_whole.cpp), for the page images and any other file
// ruvel makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes bytes to path. The file appears whole or not at all: it is written as a new file of
// its own beside it (path + ".part-" and six letters) and renamed into place. False with the
// reason in error on failure (a file past the file-size limit, ulimit -f, said so), and then no
// file of either name is left.
bool write_file_whole(const std::string& path, const std::vector<std::uint8_t>& bytes,
                      std::string& error);

// The same for the file name in the directory open at dir_fd (O_PATH will do), path naming it in
// messages: the file and its temporary one are made, renamed and removed through dir_fd, so they
// go where that directory is, even if it was moved or renamed since it was opened. dir_fd must
// stay open while the write may be going on.
bool write_file_whole_at(int dir_fd, const std::string& name, const std::string& path,
                         const std::vector<std::uint8_t>& bytes, std::string& error);

// Removes every file that write_file_whole is writing at this moment, for a signal that ends
// the process midway. Async-signal-safe.
void remove_unfinished_files();
