// Bounds on a user's font file before FreeType sees it.
#include "platform/glyphs/font_bounds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const std::string limit_text = std::to_string(font_data_limit >> 20) + " MB";

bool inflate_gzip(const std::vector<unsigned char>& packed, std::vector<unsigned char>& data,
                  std::string& error) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        error = "its compressed data can't be read";
        return false;
    }
    data.assign(std::min<std::size_t>(packed.size() * 4 + 4096, font_data_limit), 0);
    z.next_in = const_cast<unsigned char*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    std::size_t used = 0;
    int result = Z_OK;
    while (result == Z_OK) {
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
    }
    inflateEnd(&z);
    if (result != Z_STREAM_END) {
        error = "its compressed data is damaged";
        return false;
    }
    data.resize(used);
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
           (static_cast<std::size_t>(end - line) == n || line[n] == ' ' || line[n] == '\t');
}

}  // namespace

bool read_font_data(const std::string& path, std::vector<unsigned char>& data, std::string& error) {
    // O_NONBLOCK: a FIFO or a device named by mistake doesn't hold the open; it is refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return false;
    }
    if (static_cast<unsigned long long>(st.st_size) > font_data_limit) {
        error = "larger than " + limit_text;
        ::close(fd);
        return false;
    }
    std::vector<unsigned char> raw(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < raw.size()) {
        const ssize_t n = ::read(fd, raw.data() + got, raw.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    const int read_errno = errno;
    ::close(fd);
    if (got != raw.size()) {
        error = got < raw.size() && read_errno != 0 ? std::strerror(read_errno)
                                                    : "it changed while it was read";
        return false;
    }
    if (raw.size() >= 2 && raw[0] == 0x1F && raw[1] == 0x8B) return inflate_gzip(raw, data, error);
    data = std::move(raw);
    return true;
}

bool bdf_boxes_fit(const std::vector<unsigned char>& data, int cell_width, std::string& error) {
    const char* at = reinterpret_cast<const char*>(data.data());
    const char* const end = at + data.size();
    if (!starts(at, end, "STARTFONT")) return true;
    long long ascent = 0, descent = 0, box[4] = {0, 0, 0, 0}, encoding = -1;
    bool has_ascent = false, has_descent = false, in_glyphs = false;
    for (const char* line = at; line < end;) {
        const char* line_end =
            static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        if (line_end == nullptr) line_end = end;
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
                if (ascent < 0 || descent < 0) {
                    error = "its " +
                            std::string(ascent < 0 ? "FONT_ASCENT is " + std::to_string(ascent)
                                                   : "FONT_DESCENT is " + std::to_string(descent)) +
                            ", below 0";
                    return false;
                }
                if (ascent + descent > 16) {
                    error = "its glyphs are " + std::to_string(ascent + descent) +
                            " pixels high (FONT_ASCENT " + std::to_string(ascent) +
                            " and FONT_DESCENT " + std::to_string(descent) + "); the cell is 16";
                    return false;
                }
            }
        } else if (starts(line, line_end, "ENCODING") && numbers(line + 8, line_end, v, 1)) {
            encoding = v[0];
        } else if (starts(line, line_end, "BBX") && numbers(line + 3, line_end, v, 4)) {
            const long long w = v[0], h = v[1], x = v[2], y = v[3];
            if (w > cell_width) {
                error = "its glyphs are " + std::to_string(w) + " pixels wide; the cell is " +
                        std::to_string(cell_width);
                return false;
            }
            if (h > 16) {
                error = "its glyphs are " + std::to_string(h) + " pixels high; the cell is 16";
                return false;
            }
            // Where the box lands: its top row at ascent - (y + h) of the cell, its left at x.
            const long long top = ascent - (y + h);
            if (w < 0 || h < 0 || x < 0 || top < 0 || x + w > cell_width || top + h > 16) {
                error = "glyph " + std::to_string(encoding) + "'s box (BBX " + std::to_string(w) +
                        " " + std::to_string(h) + " " + std::to_string(x) + " " +
                        std::to_string(y) + ") falls outside the " + std::to_string(cell_width) +
                        " x 16 cell";
                return false;
            }
        }
        line = line_end + 1;
    }
    return true;
}
