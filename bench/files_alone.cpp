// The page images' files alone, as a whole process: the files a run of page images leaves,
// written again the way ruvel writes each one (write_file_whole_at: written with no name, then
// linked in) with the same names and bytes, and nothing else done. bench/whole_process.py times
// it beside the page images, as the part of their cost that is the file system's.
//
// Usage: files_alone FROM_DIR TO_DIR   (TO_DIR empty; prints the number of files and the CPU
// seconds, user and system, that writing them took)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/display/page_images.h"
#include "platform/files/write_whole.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: files_alone FROM_DIR TO_DIR\n");
        return 2;
    }
    // Every file read first, so that the writing is timed on its own.
    std::vector<std::vector<std::uint8_t>> files;
    for (unsigned number = 1;; ++number) {
        std::ifstream in(std::string(argv[1]) + "/" + page_image_name(number), std::ios::binary);
        if (!in) break;
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const int dir_fd = ::open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        std::perror(argv[2]);
        return 1;
    }
    const auto cpu_seconds = [] {
        rusage use{};
        ::getrusage(RUSAGE_SELF, &use);
        const auto seconds = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
        };
        return seconds(use.ru_utime) + seconds(use.ru_stime);
    };
    const double start = cpu_seconds();
    std::string error;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string name = page_image_name(static_cast<unsigned>(i + 1));
        if (!write_file_whole_at(dir_fd, name, std::string(argv[2]) + "/" + name, files[i],
                                 error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    std::printf("%zu %.3f\n", files.size(), cpu_seconds() - start);
    return 0;
}
