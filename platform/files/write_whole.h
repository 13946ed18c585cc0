// Writing a file whole or not at all (write_whole.cpp), for the page images and any other file
// ruvel makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes bytes to the file name in the directory open at dir_fd (O_PATH will do), path naming
// it in messages. The file appears whole or not at all, and only where no file of that name is:
// it is written with no name and linked in, or, where that can't be, as a new file of its own
// beside it (name + ".part-" and six letters) given the name by a rename that never replaces.
// A name that is there already (made by anyone, at any moment) fails and is left as it was. Every
// step goes through dir_fd, so the file goes where that directory is, even if it was moved or
// renamed since it was opened; dir_fd must stay open while the write may be going on. False with
// the reason in error on failure (a file past the file-size limit, ulimit -f, said so), and then no
// file of either name is left.
bool write_file_whole_at(int dir_fd, const std::string& name, const std::string& path,
                         const std::vector<std::uint8_t>& bytes, std::string& error);

// Removes every file that write_file_whole_at is writing at this moment, for a signal that ends
// the process midway. Async-signal-safe.
void remove_unfinished_files();
