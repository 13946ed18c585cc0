// Bounds on a user's font file before FreeType sees it.
#include "platform/glyphs/font_bounds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files/fd.h"
#include "platform/picture.h"

namespace {

const std::string limit_text = std::to_string(font_data_limit >> 20) + " MB";

// Inflates the gzip stream that fd holds from its start, read a piece at a time so that the
// compressed file and what it inflates to are never both held whole.
bool inflate_gzip(int fd, std::vector<unsigned char>& data, std::string& error) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        error = "its compressed data can't be read";
        return false;
    }
    std::vector<unsigned char> piece(1u << 16);
    data.assign(1u << 16, 0);
    std::size_t used = 0;
    int result = Z_OK;
    bool ended = false;  // the file has no more bytes
    while (result == Z_OK || (result == Z_BUF_ERROR && !ended)) {
        if (z.avail_in == 0 && !ended) {
            ssize_t n;
            do {
                n = ::read(fd, piece.data(), piece.size());
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
                inflateEnd(&z);
                error = std::strerror(errno);
                return false;
            }
            ended = n == 0;
            z.next_in = piece.data();
            z.avail_in = static_cast<uInt>(n);
        }
        if (used == data.size()) {
            if (data.size() >= font_data_limit) {
                inflateEnd(&z);
                error = "it inflates to more than " + limit_text;
                return false;
            }
            data.resize(std::min(data.size() * 2, font_data_limit));
        }
        z.next_out = data.data() + used;
        z.avail_out = static_cast<uInt>(data.size() - used);
        result = inflate(&z, Z_NO_FLUSH);
        used = data.size() - z.avail_out;
        if (result == Z_BUF_ERROR && ended && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    if (result != Z_STREAM_END) {
        error = "its compressed data is damaged";
        return false;
    }
    data.resize(used);
    data.shrink_to_fit();
    return true;
}

// The whole numbers after a keyword on one line, as many as asked for; false if fewer.
bool numbers(const char* at, const char* end, long long* out, int count) {
    for (int i = 0; i < count; ++i) {
        while (at < end && (*at == ' ' || *at == '\t')) ++at;
        bool negative = false;
        if (at < end && (*at == '-' || *at == '+')) negative = *at++ == '-';
        if (at >= end || *at < '0' || *at > '9') return false;
        long long value = 0;
        for (; at < end && *at >= '0' && *at <= '9'; ++at) {
            if (value < (1LL << 40)) value = value * 10 + (*at - '0');
        }
        out[i] = negative ? -value : value;
    }
    return true;
}

bool starts(const char* line, const char* end, const char* keyword) {
    const std::size_t n = std::strlen(keyword);
    return static_cast<std::size_t>(end - line) >= n && std::memcmp(line, keyword, n) == 0 &&
           (static_cast<std::size_t>(end - line) == n || line[n] == ' ' || line[n] == '\t' ||
            line[n] == '\0');
}

// Where the line at line ends: at its CR or LF (a CR LF pair ends one line and makes an empty
// one, which says nothing), or at end.
const char* line_end_of(const char* line, const char* end) {
    while (line < end && *line != '\n' && *line != '\r') ++line;
    return line;
}

// Whether the line is one that a BDF reader passes over before STARTFONT: empty, a COMMENT, or
// a line that starts with '#' or 0x1A.
bool skipped_before_start(const char* line, const char* end) {
    return line == end || *line == '#' || *line == 0x1A || starts(line, end, "COMMENT");
}

// The line STARTFONT of a BDF font in [at, end), past the lines a BDF reader skips before it;
// null when the text is no BDF font.
const char* start_of_bdf(const char* at, const char* end) {
    const char* first = at;
    for (const char* first_end = line_end_of(first, end); skipped_before_start(first, first_end);
         first_end = line_end_of(first, end)) {
        if (first_end == end) return nullptr;
        first = first_end + 1;
    }
    return starts(first, line_end_of(first, end), "STARTFONT") ? first : nullptr;
}

// Why a font of that ascent and descent can't fit the cell, or "".
std::string metrics_misfit(long long ascent, long long descent) {
    if (ascent < 0 || descent < 0) {
        return "its " +
               std::string(ascent < 0 ? "FONT_ASCENT is " + std::to_string(ascent)
                                      : "FONT_DESCENT is " + std::to_string(descent)) +
               ", below 0";
    }
    if (ascent + descent > cell_height) {
        return "its glyphs are " + std::to_string(ascent + descent) + " pixels high (FONT_ASCENT " +
               std::to_string(ascent) + " and FONT_DESCENT " + std::to_string(descent) +
               "); the cell is " + std::to_string(cell_height);
    }
    return "";
}

// A coordinate of a box as the cell's rule sees it: one far outside the cell is held at -1 or
// 64, which lies outside on the same side, so that any BBX fits an int.
int held_to_cell(long long v) { return v < -1 ? -1 : v > 64 ? 64 : static_cast<int>(v); }

// Why glyph encoding's BBX w h x y can't fit a cell `width` pixels wide under ascent, or "".
std::string box_misfit(const long long (&bbx)[4], long long ascent, long long encoding, int width) {
    const long long w = bbx[0], h = bbx[1], x = bbx[2], y = bbx[3];
    if (w > width) {
        return "its glyphs are " + std::to_string(w) + " pixels wide; the cell is " +
               std::to_string(width);
    }
    if (h > cell_height) {
        return "its glyphs are " + std::to_string(h) + " pixels high; the cell is " +
               std::to_string(cell_height);
    }
    // Where the box lands: its top row at ascent - (y + h) of the cell, its left at x.
    const glyph_box box{held_to_cell(x), held_to_cell(ascent - (y + h)), held_to_cell(w),
                        held_to_cell(h)};
    if (fits_cell(box, width)) return "";
    return "glyph " + std::to_string(encoding) + "'s box (BBX " + std::to_string(w) + " " +
           std::to_string(h) + " " + std::to_string(x) + " " + std::to_string(y) +
           ") falls outside the " + std::to_string(width) + " x " + std::to_string(cell_height) +
           " cell";
}

}  // namespace

bool read_font_data(const std::string& path, std::vector<unsigned char>& data, std::string& error) {
    // O_NONBLOCK: a FIFO or a device named by mistake doesn't hold the open; it is refused.
    const unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return false;
    }
    if (static_cast<unsigned long long>(st.st_size) > font_data_limit) {
        error = "larger than " + limit_text;
        return false;
    }
    unsigned char magic[2] = {0, 0};
    if (::pread(fd.get(), magic, 2, 0) == 2 && magic[0] == 0x1F && magic[1] == 0x8B) {
        return inflate_gzip(fd.get(), data, error);
    }
    std::vector<unsigned char> raw(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < raw.size()) {
        const ssize_t n = ::read(fd.get(), raw.data() + got, raw.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != raw.size()) {
        error =
            got < raw.size() && errno != 0 ? std::strerror(errno) : "it changed while it was read";
        return false;
    }
    data = std::move(raw);
    return true;
}

bool bdf_boxes_fit(const std::vector<unsigned char>& data, int width, std::string& error) {
    const char* const end = reinterpret_cast<const char*>(data.data()) + data.size();
    // Lines before STARTFONT that a BDF reader skips are skipped here too; a file whose first
    // other line is not STARTFONT is no BDF font, for FreeType to judge.
    const char* const first = start_of_bdf(reinterpret_cast<const char*>(data.data()), end);
    if (first == nullptr) return true;
    long long ascent = 0, descent = 0, box[4] = {0, 0, 0, 0}, encoding = -1;
    bool has_ascent = false, has_descent = false, in_glyphs = false;
    for (const char* line = first; line < end;) {
        const char* const line_end = line_end_of(line, end);
        long long v[4];
        if (!in_glyphs) {
            if (starts(line, line_end, "FONT_ASCENT") && numbers(line + 11, line_end, v, 1)) {
                ascent = v[0], has_ascent = true;
            } else if (starts(line, line_end, "FONT_DESCENT") &&
                       numbers(line + 12, line_end, v, 1)) {
                descent = v[0], has_descent = true;
            } else if (starts(line, line_end, "FONTBOUNDINGBOX") &&
                       numbers(line + 15, line_end, v, 4)) {
                std::memcpy(box, v, sizeof box);
            } else if (starts(line, line_end, "CHARS")) {
                // The glyphs follow: the font's own measures are settled.
                in_glyphs = true;
                if (!has_ascent) ascent = box[1] + box[3];
                if (!has_descent) descent = -box[3];
                error = metrics_misfit(ascent, descent);
                if (!error.empty()) return false;
            }
        } else if (starts(line, line_end, "ENCODING") && numbers(line + 8, line_end, v, 1)) {
            encoding = v[0];
        } else if (starts(line, line_end, "BBX") && numbers(line + 3, line_end, v, 4)) {
            error = box_misfit(v, ascent, encoding, width);
            if (!error.empty()) return false;
        }
        line = line_end + 1;
    }
    return true;
}
