// row_deflater against zlib: every stream inflates back to its rows, and is never larger than
// zlib's own at level 1 with its run-length strategy, on rows of the kinds pages have and on
// rows that no page has (noise, one byte, a single row).
#include "platform/display/row_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/zlib_rle.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Rows of row_size bytes, each a filter byte of 0 and then what fill gives for (row, column).
template <typename Fill>
bytes make_rows(std::size_t rows, std::size_t row_size, Fill fill) {
    bytes out(rows * row_size, 0);
    for (std::size_t y = 0; y < rows; ++y) {
        for (std::size_t x = 1; x < row_size; ++x) out[y * row_size + x] = fill(y, x);
    }
    return out;
}

// zlib's level-1 Z_RLE stream of in: its size, which a test fails on if zlib made none.
std::size_t zlib_rle_size(const bytes& in) {
    const std::size_t size = ::zlib_rle_size(in.data(), in.size());
    EXPECT_NE(size, 0u) << "zlib made no stream";
    return size;
}

struct rows_case {
    std::string name;
    bytes rows;
    std::size_t row_size;
};

std::vector<rows_case> cases() {
    std::mt19937 random(20);
    const auto noise = [&random](std::size_t, std::size_t) {
        return static_cast<std::uint8_t>(random());
    };
    // Text rows: 16-line bands of glyph-like strokes that go on for a few lines, with blank
    // bands and blank ends of lines between.
    const auto text = [](std::size_t y, std::size_t x) -> std::uint8_t {
        const std::size_t band = y / 16, line = y % 16;
        if (band % 3 == 2 || line < 2 || line > 13 || x > 40 + band * 7 % 110) return 0;
        const std::size_t glyph = (x / 2 * 7 + band * 13) % 23;
        return static_cast<std::uint8_t>((glyph * 37 + (line / 3) * 11 + x % 2 * 5) & 0xFF);
    };
    std::vector<rows_case> all;
    all.push_back(
        {"blank_page", make_rows(240, 161, [](auto, auto) { return std::uint8_t{0}; }), 161});
    all.push_back({"text_page", make_rows(240, 161, text), 161});
    all.push_back({"text_page_scaled_row", make_rows(120, 641, text), 641});
    all.push_back({"noise_page", make_rows(240, 161, noise), 161});
    all.push_back({"one_byte_everywhere",
                   make_rows(240, 161, [](auto, auto) { return std::uint8_t{0xFF}; }), 161});
    // The same row of noise again and again: repeats of the row above longer than a match.
    const bytes one = make_rows(1, 161, noise);
    bytes same;
    for (int y = 0; y < 240; ++y) same.insert(same.end(), one.begin(), one.end());
    all.push_back({"one_noise_row_repeated", same, 161});
    all.push_back({"a_single_row", make_rows(1, 161, text), 161});
    all.push_back({"a_single_byte", bytes{0}, 1});
    all.push_back({"nothing", bytes{}, 161});
    all.push_back({"two_pixel_stripes",
                   make_rows(240, 161,
                             [](std::size_t y, std::size_t x) {
                                 return static_cast<std::uint8_t>((x + y / 2) % 2 ? 0x33 : 0xCC);
                             }),
                   161});
    return all;
}

// The case's rows through the deflater under cap, inflated back by zlib and compared: the
// stream's size, or 0 once a check has failed.
std::size_t deflated_and_inflated_back(row_deflater& deflater, const rows_case& c,
                                       row_deflater::size_cap cap) {
    bytes out(row_deflater::bound(c.rows.size()));
    const std::size_t size =
        deflater.compress(c.rows.data(), c.rows.size(), c.row_size, out.data(), cap);
    EXPECT_GT(size, 0u) << c.name;
    bytes back(c.rows.size() + 1);
    uLongf back_size = back.size();
    EXPECT_EQ(uncompress(back.data(), &back_size, out.data(), size), Z_OK) << c.name;
    back.resize(back_size);
    EXPECT_EQ(back, c.rows) << c.name;
    return size;
}

TEST(row_deflate, inflates_back_and_is_never_larger_than_zlib_level_1_rle) {
    row_deflater deflater;
    unsigned long own = 0;
    for (const rows_case& c : cases()) {
        const unsigned long zlib_before = deflater.zlib_streams();
        const std::size_t size =
            deflated_and_inflated_back(deflater, c, row_deflater::size_cap::zlib_rle);
        EXPECT_LE(size, zlib_rle_size(c.rows)) << c.name;
        if (deflater.zlib_streams() == zlib_before) ++own;
    }
    // Both ways were taken: this stream where it is surely the smaller, zlib's where not.
    EXPECT_GT(own, 0u);
    EXPECT_GT(deflater.zlib_streams(), 0u);
}

TEST(row_deflate, pages_of_text_go_as_its_own_stream_and_smaller_than_zlib) {
    row_deflater deflater;
    for (const rows_case& c : cases()) {
        if (c.name.rfind("text_page", 0) != 0) continue;
        bytes out(row_deflater::bound(c.rows.size()));
        const std::size_t size =
            deflater.compress(c.rows.data(), c.rows.size(), c.row_size, out.data());
        EXPECT_LT(size, zlib_rle_size(c.rows)) << c.name;
    }
    EXPECT_EQ(deflater.zlib_streams(), 0u);
}

// Unheld (size_cap::none, the scaled pictures' way): the same stream inflates back, and zlib's is
// never made.
TEST(row_deflate, unheld_inflates_back_without_zlib) {
    row_deflater deflater;
    for (const rows_case& c : cases()) {
        deflated_and_inflated_back(deflater, c, row_deflater::size_cap::none);
    }
    EXPECT_EQ(deflater.zlib_streams(), 0u);
}

// A scaled picture's rows: each row three more times below itself. The copies are repeats of the
// row above, so four times the rows make a stream far less than four times as large.
TEST(row_deflate, rows_repeated_below_themselves_cost_little_more) {
    const auto text = [](std::size_t y, std::size_t x) -> std::uint8_t {
        return static_cast<std::uint8_t>(((x / 3) * 29 + y * 17) % 7 == 0 ? 0xFF : (x + y) % 5);
    };
    const bytes once = make_rows(60, 641, text);
    bytes four_times;
    for (std::size_t y = 0; y < 60; ++y) {
        for (int copy = 0; copy < 4; ++copy)
            four_times.insert(four_times.end(), once.begin() + y * 641,
                              once.begin() + (y + 1) * 641);
    }
    row_deflater deflater;
    bytes out(row_deflater::bound(four_times.size()));
    const std::size_t single =
        deflater.compress(once.data(), once.size(), 641, out.data(), row_deflater::size_cap::none);
    const std::size_t repeated = deflater.compress(four_times.data(), four_times.size(), 641,
                                                   out.data(), row_deflater::size_cap::none);
    ASSERT_GT(single, 0u);
    EXPECT_LT(repeated, single + single / 2) << "once " << single << ", four times " << repeated;
    EXPECT_LT(repeated, zlib_rle_size(four_times) / 2);
}

// zlib's runs are the stretches of bytes that repeat the byte before, in pieces of at most 258;
// where its stream is one block, the size it is held to comes from those stretches alone. Rows of
// stretches that leave 0 to 4 bytes past a multiple of 258 (1 and 2 go as literals), rows that
// are mostly zeros with short stretches of other bytes, and rows of noise then zeros (zlib's
// stream of two blocks): never larger than zlib's, and zlib's own taken where it is the smaller.
TEST(row_deflate, stretches_past_258_and_streams_of_two_blocks_are_never_larger_than_zlib) {
    std::mt19937 random(7);
    std::vector<rows_case> all;
    for (std::size_t rest : {0u, 1u, 2u, 3u, 4u}) {
        bytes rows;
        for (std::uint8_t value = 1; rows.size() < 240 * 161; value = value % 250 + 1) {
            rows.insert(rows.end(), 1 + 258 * (random() % 3) + rest, value);
        }
        rows.resize(240 * 161);
        all.push_back({"stretches_of_258_and_" + std::to_string(rest), rows, 161});
    }
    for (unsigned zeros_in_20 : {10u, 16u, 19u}) {
        all.push_back({"zeros_" + std::to_string(zeros_in_20) + "_in_20",
                       make_rows(240, 161,
                                 [&](std::size_t, std::size_t) {
                                     return random() % 20 < zeros_in_20
                                                ? std::uint8_t{0}
                                                : static_cast<std::uint8_t>(1 + random() % 3);
                                 }),
                       161});
    }
    all.push_back({"noise_then_zeros",
                   make_rows(240, 161,
                             [&](std::size_t y, std::size_t) {
                                 return y < 120 ? static_cast<std::uint8_t>(random())
                                                : std::uint8_t{0};
                             }),
                   161});
    row_deflater deflater;
    for (const rows_case& c : all) {
        const std::size_t size =
            deflated_and_inflated_back(deflater, c, row_deflater::size_cap::zlib_rle);
        EXPECT_LE(size, zlib_rle_size(c.rows)) << c.name;
    }
    EXPECT_GT(deflater.zlib_streams(), 0u);
}

}  // namespace
