// Every page image and the final video memory file, byte for byte, against checksums kept in
// tests/end_to_end/exact_pages.txt: the pixels of each page image in order and the 65,536 bytes
// of RUVEL_VRAM after the run, for the viewer's fuzz corpus, the sample and generated files that
// reach the painter's corners (every double-byte code, every single-byte code, carriage returns
// in all columns, wraps, halves past the picture's right edge). A change in how the stores,
// clears, scrolls or glyph fetches are made must leave all of them as they are.
//
// To write the file anew from a build whose output is known good:
//   RUVEL_EXACT_PAGES_RECORD=tests/end_to_end/exact_pages.txt
//   build/tests/end_to_end_tests --gtest_filter='exact_pages.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/png_read.h"
#include "tests/support/run_binary.h"

namespace {

namespace fs = std::filesystem;

// FNV-1a, 64 bits: enough to tell any changed byte from the recorded one.
struct checksum {
    std::uint64_t value = 0xcbf29ce484222325ull;
    void add(const std::uint8_t* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            value ^= bytes[i];
            value *= 0x100000001b3ull;
        }
    }
    std::string hex() const {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
        return text;
    }
};

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

struct input_case {
    std::string name;
    std::string text;
    std::string sbcs_font;                      // RUVEL_FONT_SBCS, or empty
    std::string keys = std::string(4000, ' ');  // then Ctrl-C once they run out
};

// Lines that end with a CR LF after every `per_line` characters, so that each page pauses.
std::string with_line_ends(const std::vector<std::string>& chars, std::size_t per_line) {
    std::string text;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        text += chars[i];
        if ((i + 1) % per_line == 0) text += "\r\n";
    }
    return text;
}

std::vector<input_case> generated_inputs() {
    std::vector<input_case> cases;
    // Every double-byte code, 39 to a line: the trail byte takes every value, CR and LF too.
    std::vector<std::string> pairs;
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        if (lead >= 0xA0 && lead <= 0xDF) continue;
        for (int trail = 0; trail <= 0xFF; ++trail)
            pairs.push_back({static_cast<char>(lead), static_cast<char>(trail)});
    }
    cases.push_back({"every_double_byte_code", with_line_ends(pairs, 39), ""});
    // Every single-byte code that paints, in both single-byte fonts.
    std::vector<std::string> singles;
    for (int b = 0x20; b <= 0xDF; ++b)
        if (b < 0x80 || b >= 0xA0) singles.push_back({static_cast<char>(b)});
    cases.push_back({"every_single_byte_code", with_line_ends(singles, 61), ""});
    cases.push_back({"every_single_byte_code_ascii", with_line_ends(singles, 61), "ascii"});
    // A carriage return after every count of characters from 0 to 85, and lone CRs.
    std::string returns;
    for (int n = 0; n <= 85; ++n) {
        for (int i = 0; i < n; ++i) returns += static_cast<char>('A' + (n + i) % 26);
        returns += n % 3 == 0 ? "\r\r\n" : "\r";
        if (n % 4 == 0) returns += "\n";
    }
    returns += std::string(300, '\r');
    cases.push_back({"carriage_returns", returns, ""});
    // Double-byte characters from every column: the one at column 79 puts its right half into
    // bytes 160-161; lines of 79, 80 and 81 cells; a wrap on the last row.
    std::string wraps;
    for (int col = 0; col < 80; ++col) {
        wraps += std::string(static_cast<std::size_t>(col), '.') + "\x88\x9f\x93\xfa";
        wraps += col % 2 == 0 ? "\r\n" : "\n";
    }
    for (int k = 0; k < 40; ++k) wraps += std::string(79 + k % 3, 'x') + "\x82\xa0\r\n";
    for (int k = 0; k < 40; ++k) wraps += std::string(1000, static_cast<char>('a' + k % 26));
    wraps += "\x81";  // a lead byte at the end is dropped
    cases.push_back({"wraps_and_right_halves", wraps, ""});
    return cases;
}

// A video memory file to start from: a pattern in every byte, so that what the run doesn't
// touch (bytes 160-255 of each scan line, scan lines 240-255) shows in the checksum too.
std::string starting_vram() {
    std::string vram(65536, '\0');
    for (std::size_t i = 0; i < vram.size(); ++i)
        vram[i] = static_cast<char>((i * 7 + (i >> 8) * 13) & 0xFF);
    return vram;
}

std::vector<input_case> all_inputs() {
    std::vector<input_case> cases;
    const std::string source = RUVEL_SOURCE_DIR;
    std::vector<fs::path> corpus;
    for (const auto& entry : fs::directory_iterator(source + "/fuzz/corpus/viewer"))
        corpus.push_back(entry.path());
    std::sort(corpus.begin(), corpus.end());
    // A fuzz input: an options byte, the key script's length K, the file, the last K bytes the
    // keys. The options that make the font service refuse have no like in the binary.
    for (const fs::path& path : corpus) {
        const std::string input = file_bytes(path.string());
        const std::string body = input.size() > 2 ? input.substr(2) : "";
        const std::size_t keys = std::min<std::size_t>(
            input.size() > 1 ? static_cast<std::uint8_t>(input[1]) : 0, body.size());
        cases.push_back({"fuzz_" + path.filename().string(), body.substr(0, body.size() - keys), "",
                         body.substr(body.size() - keys)});
    }
    cases.push_back({"sample", file_bytes(source + "/samples/sample.txt"), ""});
    for (input_case& c : generated_inputs()) cases.push_back(std::move(c));
    return cases;
}

// "pages pixel-checksum vram-checksum" of one run over the input, read with encoding.
std::string run_checksums(const input_case& c, const std::string& encoding = "shift_jis") {
    temp_dir dir, images;
    run_options opts;
    opts.args = {dir.file("input.txt", c.text)};
    // The encoding named, the machine's own, so that no hint about LF line ends is given.
    opts.env = {{"RUVEL_DISPLAY", "none"},
                {"RUVEL_ENCODING", encoding},
                {"RUVEL_VRAM", dir.file("vram", starting_vram())},
                {"RUVEL_SNAPSHOT", images.path}};
    if (!c.sbcs_font.empty()) opts.env.push_back({"RUVEL_FONT_SBCS", c.sbcs_font});
    opts.keys = c.keys;
    const run_result r = run_ruvel(opts);
    // Keys that run out before the end say so; nothing else is said.
    EXPECT_TRUE(r.err.empty() ||
                (r.err.rfind("ruvel: key input ended at page ", 0) == 0 && r.status == 4))
        << c.name << ": " << r.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(images.path))
        names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    checksum pixels;
    for (const std::string& name : names) {
        page_image image;
        EXPECT_TRUE(read_page_image(name, image)) << name;
        EXPECT_EQ(image.width, 640);
        EXPECT_EQ(image.height, 240);
        pixels.add(image.pixels.data(), image.pixels.size());
    }
    const std::string vram = dir.read("vram");
    checksum memory;
    memory.add(reinterpret_cast<const std::uint8_t*>(vram.data()), vram.size());
    return std::to_string(names.size()) + " " + pixels.hex() + " " + memory.hex() + " " +
           std::to_string(r.status);
}

// The checksums recorded in exact_pages.txt, by input.
std::map<std::string, std::string> recorded_checksums() {
    std::map<std::string, std::string> expected;
    std::ifstream in(std::string(RUVEL_SOURCE_DIR) + "/tests/end_to_end/exact_pages.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t space = line.find(' ');
        expected[line.substr(0, space)] = line.substr(space + 1);
    }
    return expected;
}

TEST(exact_pages, every_page_and_the_video_memory_file_as_recorded) {
    const char* record = std::getenv("RUVEL_EXACT_PAGES_RECORD");
    std::map<std::string, std::string> expected = recorded_checksums();
    std::ostringstream recorded;
    recorded << "# input: page images, FNV-1a of their pixels, FNV-1a of the video memory "
                "file, exit status\n";
    for (const input_case& c : all_inputs()) {
        const std::string got = run_checksums(c);
        recorded << c.name << ' ' << got << '\n';
        if (record == nullptr) {
            ASSERT_TRUE(expected.count(c.name)) << c.name << " has no recorded checksums";
            EXPECT_EQ(got, expected[c.name]) << c.name;
        }
    }
    if (record != nullptr) std::ofstream(record) << recorded.str();
}

// RUVEL_ENCODING=auto passes the machine's files as they are: every input, fuzz inputs
// included, gives the pages and the video memory recorded for it, but those with LF line ends
// alone (no CR LF anywhere), which it reads as files of today.
TEST(exact_pages, auto_gives_every_page_and_the_video_memory_file_as_recorded) {
    std::map<std::string, std::string> expected = recorded_checksums();
    for (const input_case& c : all_inputs()) {
        if (c.text.find('\n') != std::string::npos && c.text.find("\r\n") == std::string::npos) {
            continue;
        }
        EXPECT_EQ(run_checksums(c, "auto"), expected[c.name]) << c.name;
    }
}

// Every page image of a few inputs against the size the libpng writer of earlier versions gave
// it, kept in tests/end_to_end/page_image_sizes.txt: the sample's pages and the single-byte
// codes' page, where libdeflate's fastest level alone made larger files, and the double-byte
// codes' 29 pages.
TEST(exact_pages, no_page_image_larger_than_earlier_versions_wrote_it) {
    std::map<std::string, std::map<unsigned, std::uintmax_t>> earlier;
    {
        std::ifstream in(std::string(RUVEL_SOURCE_DIR) + "/tests/end_to_end/page_image_sizes.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            std::string input;
            unsigned page = 0;
            std::uintmax_t size = 0;
            fields >> input >> page >> size;
            earlier[input][page] = size;
        }
    }
    ASSERT_EQ(earlier.size(), 3u);
    for (const input_case& c : all_inputs()) {
        if (earlier.count(c.name) == 0) continue;
        temp_dir dir, images;
        run_options opts;
        opts.args = {dir.file("input.txt", c.text)};
        opts.env = {{"RUVEL_DISPLAY", "none"},
                    {"RUVEL_ENCODING", "shift_jis"},
                    {"RUVEL_SNAPSHOT", images.path}};
        opts.keys = c.keys;
        run_ruvel(opts);
        const std::map<unsigned, std::uintmax_t>& sizes = earlier[c.name];
        unsigned pages = 0;
        for (const auto& entry : fs::directory_iterator(images.path)) {
            ++pages;
            const unsigned page = static_cast<unsigned>(std::stoul(entry.path().stem().string()));
            ASSERT_TRUE(sizes.count(page)) << c.name << " page " << page;
            EXPECT_LE(fs::file_size(entry.path()), sizes.at(page)) << c.name << " page " << page;
            page_image image;
            EXPECT_TRUE(read_page_image(entry.path().string(), image)) << entry.path();
        }
        EXPECT_EQ(pages, sizes.size()) << c.name;
    }
}

}  // namespace
