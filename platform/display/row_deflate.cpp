// The rows as one dynamic-Huffman deflate block (RFC 1951) in a zlib wrapper (RFC 1950).
//
// The matches looked for are the two that pages are made of: a run of the byte before (distance
// 1: blank rows, the spaces between glyphs) and a stretch that repeats the row above (distance
// row_size: a glyph's vertical strokes, a row the same as the one above), the longer of the two
// taken greedily. A repeat of the row above is taken only from 6 bytes: a shorter one costs about
// what its literals do, and it spoils the literals' code for the rest. Looking for these two
// alone, in bit masks of the whole stream rather than in a hash table of 3-byte strings, makes
// streams of pages smaller than zlib's and libdeflate's fastest, in less time (bench/page_streams
// in doc/figures.md). A scaled picture's rows, each repeated below itself, are a few long
// repeats of the row above.
//
// The promise of never being larger than that zlib stream is kept without making it every time:
// zlib's tokens (runs of the byte before, greedily, in blocks of 16,383) are counted, and each of
// its blocks takes at least the smallest of the optimal Huffman code of its symbols (no code for
// them can be shorter), the fixed code, and storing. Only when this stream is larger than that
// floor is zlib's made as well.
#include "platform/display/row_deflate.h"

#include <libdeflate.h>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr int min_match = 3, max_match = 258;
constexpr int min_row_match = 6;
constexpr int literal_codes = 286, distance_codes = 30, length_code_codes = 19;
constexpr int end_of_block = 256;
constexpr int max_code_bits = 15, max_length_code_bits = 7;
// zlib's blocks at memory level 8: a block ends at 16,383 symbols.
constexpr std::size_t zlib_block_symbols = (std::size_t{1} << 14) - 1;

constexpr std::array<std::uint16_t, 29> length_base = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> length_extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> distance_base = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> distance_extra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                         4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// length_code[n]: the index into length_base of match length n.
constexpr std::array<std::uint8_t, max_match + 1> length_code = [] {
    std::array<std::uint8_t, max_match + 1> table{};
    for (int code = 0; code < 29; ++code) {
        const int end = code == 28 ? max_match + 1 : length_base[code + 1];
        for (int n = length_base[code]; n < end; ++n) table[n] = static_cast<std::uint8_t>(code);
    }
    table[max_match] = 28;
    return table;
}();

int distance_code(std::size_t distance) {
    int code = 0;
    while (code < 29 && distance_base[code + 1] <= distance) ++code;
    return code;
}

// A match: where it starts, its length, and whether it repeats the row above (else the byte
// before). The bytes between matches go as literals.
struct match {
    std::uint32_t at;
    std::uint16_t length;
    bool above;
};

// A symbol and how often it is used.
struct leaf {
    std::uint32_t freq;
    std::uint16_t symbol;
};

// Huffman's tree of the used leaves (sorted by frequency, the rarest first): count[d] becomes
// how many leaves are at depth d. Returns the deepest. Two queues: the leaves in order, the inner
// nodes as they are made (in order too).
int huffman_depths(const leaf* leaves, int used, int* count) {
    std::array<std::uint32_t, 2 * literal_codes> weight;
    std::array<int, 2 * literal_codes> parent;
    for (int i = 0; i < used; ++i) weight[i] = leaves[i].freq;
    int next_leaf = 0, next_inner = used, inner_end = used;
    const auto lightest = [&] {
        if (next_leaf < used &&
            (next_inner == inner_end || weight[next_leaf] <= weight[next_inner]))
            return next_leaf++;
        return next_inner++;
    };
    while ((used - next_leaf) + (inner_end - next_inner) > 1) {
        const int a = lightest(), b = lightest();
        weight[inner_end] = weight[a] + weight[b];
        parent[a] = parent[b] = inner_end++;
    }
    std::array<int, 2 * literal_codes> depth;
    depth[inner_end - 1] = 0;
    int longest = 0;
    for (int i = inner_end - 2; i >= 0; --i) {
        depth[i] = depth[parent[i]] + 1;
        if (i < used) {
            ++count[std::min(depth[i], 2 * literal_codes - 1)];
            longest = std::max(longest, depth[i]);
        }
    }
    return longest;
}

// Moves the depths of count (at most longest) up to at most limit, the way the sum of
// 2^-length stays 1: the codes too long are cut to limit, and for each code too many, a shorter
// one is made a bit longer.
void limit_depths(int* count, int longest, int limit) {
    for (int i = limit + 1; i <= longest; ++i) count[limit] += std::exchange(count[i], 0);
    std::uint32_t kraft = 0;
    for (int i = 1; i <= limit; ++i) kraft += static_cast<std::uint32_t>(count[i]) << (limit - i);
    while (kraft != std::uint32_t{1} << limit) {
        --count[limit];
        for (int i = limit - 1; i > 0; --i) {
            if (count[i] != 0) {
                --count[i];
                count[i + 1] += 2;
                break;
            }
        }
        --kraft;
    }
}

// Code lengths, at most limit bits, for the symbols of freq (n of them), the most frequent the
// shortest: Huffman's, limited. At least two symbols must be used.
void code_lengths(const std::uint32_t* freq, int n, int limit, std::uint8_t* lengths) {
    std::array<leaf, literal_codes> leaves;
    int used = 0;
    for (int i = 0; i < n; ++i) {
        lengths[i] = 0;
        if (freq[i] != 0) leaves[used++] = {freq[i], static_cast<std::uint16_t>(i)};
    }
    std::sort(leaves.begin(), leaves.begin() + used, [](const leaf& a, const leaf& b) {
        return a.freq != b.freq ? a.freq < b.freq : a.symbol < b.symbol;
    });
    std::array<int, 2 * literal_codes> count{};
    int longest = huffman_depths(leaves.data(), used, count.data());
    if (longest > limit) {
        limit_depths(count.data(), longest, limit);
        longest = limit;
    }
    int k = 0;  // the least frequent take the longest codes
    for (int bits = longest; bits >= 1; --bits) {
        for (int c = 0; c < count[bits]; ++c)
            lengths[leaves[k++].symbol] = static_cast<std::uint8_t>(bits);
    }
}

// The canonical codes of lengths, bit-reversed for deflate's order (first bit lowest).
void canonical_codes(const std::uint8_t* lengths, int n, std::uint16_t* codes) {
    std::array<int, max_code_bits + 1> count{};
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    std::array<int, max_code_bits + 1> next{};
    int code = 0;
    for (int bits = 1; bits <= max_code_bits; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (int i = 0; i < n; ++i) {
        if (lengths[i] == 0) continue;
        const int c = next[lengths[i]]++;
        int reversed = 0;
        for (int b = 0; b < lengths[i]; ++b) reversed |= (c >> b & 1) << (lengths[i] - 1 - b);
        codes[i] = static_cast<std::uint16_t>(reversed);
    }
}

// Gives a second symbol a use where fewer than two have one: a code of one symbol is incomplete,
// and inflaters refuse that.
void at_least_two(std::uint32_t* freq, int n) {
    int used = 0;
    for (int i = 0; i < n; ++i) used += freq[i] != 0;
    for (int i = 0; i < n && used < 2; ++i) {
        if (freq[i] == 0) {
            freq[i] = 1;
            ++used;
        }
    }
}

// The bits of an optimal prefix code (Huffman's, of any length) for freq: no code for these
// symbols, length-limited or not, takes fewer.
std::uint64_t optimal_code_bits(const std::uint32_t* freq, int n) {
    std::array<std::uint64_t, 2 * literal_codes> weight;
    int used = 0;
    for (int i = 0; i < n; ++i) {
        if (freq[i] != 0) weight[used++] = freq[i];
    }
    if (used < 2) return 0;
    std::sort(weight.begin(), weight.begin() + used);
    int next_leaf = 0, next_inner = used, inner_end = used;
    const auto lightest = [&] {
        if (next_leaf < used &&
            (next_inner == inner_end || weight[next_leaf] <= weight[next_inner]))
            return weight[next_leaf++];
        return weight[next_inner++];
    };
    std::uint64_t bits = 0;  // every inner node's weight: each symbol once for each level
    while ((used - next_leaf) + (inner_end - next_inner) > 1) {
        const std::uint64_t sum = lightest() + lightest();
        weight[inner_end++] = sum;
        bits += sum;
    }
    return bits;
}

// Counts the n bytes at bytes into four tables, byte k into tables[k % 4], so that a byte's count
// seldom waits for the one before it (a page's bytes are mostly the same one). Where the bytes
// up to end allow, in whole groups of 8, each byte counted by whether it is one of the n: no
// branch on how many are left, which no branch predictor guesses for the short stretches of
// literals between matches.
using byte_tables = std::array<std::array<std::uint32_t, 256>, 4>;
void count_bytes(const std::uint8_t* bytes, std::size_t n, byte_tables& tables,
                 const std::uint8_t* end) {
    if (static_cast<std::size_t>(end - bytes) >= (n + 7) / 8 * 8) {
        for (std::size_t k = 0; k < n; k += 8) {
            for (std::size_t j = 0; j < 8; ++j)
                tables[j % 4][bytes[k + j]] += static_cast<std::uint32_t>(k + j < n);
        }
        return;
    }
    for (std::size_t k = 0; k < n; ++k) ++tables[k % 4][bytes[k]];
}

// Adds the four tables into freq (256 counts) and clears them.
void merge_tables(byte_tables& tables, std::uint32_t* freq) {
    for (auto& table : tables) {
        for (int b = 0; b < 256; ++b) freq[b] += table[b];
        table.fill(0);
    }
}

// Counts the bytes of [from, to) at in into tables: 16 at a time, where they are all zero (most
// of a page) without counting them one by one.
void count_range(const std::uint8_t* in, std::size_t from, std::size_t to, byte_tables& tables) {
    std::size_t i = from;
#if defined(__SSE2__)
    std::uint32_t zeros = 0;
    for (; i + 16 <= to; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF) {
            zeros += 16;
            continue;
        }
        for (std::size_t k = 0; k < 16; k += 4) {
            ++tables[0][in[i + k]];
            ++tables[1][in[i + k + 1]];
            ++tables[2][in[i + k + 2]];
            ++tables[3][in[i + k + 3]];
        }
    }
    tables[0][0] += zeros;
#endif
    for (; i < to; ++i) ++tables[i % 4][in[i]];
}

// The least bits a block of zlib's can take that holds bytes [from, to) of in, its runs' lengths
// counted in freq and the bytes they cover in covered, by the byte (both are cleared): its
// literals are the bytes less those. The least of a dynamic block's head of at least 3 + 14 + 4 *
// 3 bits, an optimal code of its symbols and one bit a distance (zlib's distance code has two
// symbols, however many it uses); the fixed code's bits; storing it.
std::uint64_t zlib_block_floor(const std::uint8_t* in, std::size_t from, std::size_t to,
                               std::array<std::uint32_t, 256>& covered,
                               std::array<std::uint32_t, literal_codes>& freq) {
    byte_tables tables{};
    count_range(in, from, to, tables);
    merge_tables(tables, freq.data());
    for (int b = 0; b < 256; ++b) freq[b] -= std::exchange(covered[b], 0);
    const std::uint64_t bytes = to - from;
    ++freq[end_of_block];
    std::uint64_t extra = 0, matches = 0, fixed = 3;
    for (int s = 0; s < end_of_block; ++s) fixed += freq[s] * (s < 144 ? 8u : 9u);
    fixed += 7;
    for (int code = 0; code < 29; ++code) {
        const std::uint64_t n = freq[257 + code];
        matches += n;
        extra += n * length_extra[code];
        fixed += n * ((code < 23 ? 7 : 8) + 5);
    }
    fixed += extra;
    const std::uint64_t dynamic =
        29 + optimal_code_bits(freq.data(), literal_codes) + extra + matches;
    const std::uint64_t stored = 3 + (bytes + 4) * 8;
    freq.fill(0);
    return std::min({dynamic, fixed, stored});
}

// The bytes of a zlib stream whose blocks take bits bits: its head, the blocks, its checksum.
std::size_t zlib_stream_bytes(std::uint64_t bits) {
    return 2 + static_cast<std::size_t>((bits + 7) / 8) + 4;
}

// The least size in bytes of the stream zlib makes at level 1 with Z_RLE, from its tokens as they
// are told: zlib takes, from the second byte on, the longest run (3 to 258 bytes) of the byte
// before, else a literal, and ends a block at 16,383 symbols. A block's literals are counted as
// all its bytes less those its runs cover (all of them the byte before the run).
class zlib_floor {
  public:
    explicit zlib_floor(const std::uint8_t* in) : in_(in) {}
    void literals(std::size_t n) {
        if (symbols_ + n < zlib_block_symbols) {
            at_ += n;
            symbols_ += n;
            return;
        }
        while (n != 0) {
            const std::size_t now = std::min(n, zlib_block_symbols - symbols_);
            at_ += now;
            n -= now;
            symbols_ += now;
            if (symbols_ == zlib_block_symbols) end_block();
        }
    }
    // A run from here of length bytes, each the byte before.
    void run(std::size_t length) {
        ++freq_[257 + length_code[length]];
        covered_[in_[at_ - 1]] += static_cast<std::uint32_t>(length);
        at_ += length;
        if (++symbols_ == zlib_block_symbols) end_block();
    }
    // The floor, once tokens for all the bytes were told.
    std::size_t bytes() {
        if (symbols_ != 0) end_block();
        return zlib_stream_bytes(bits_);
    }

  private:
    void end_block() {
        bits_ += zlib_block_floor(in_, block_start_, at_, covered_, freq_);
        symbols_ = 0;
        block_start_ = at_;
    }

    const std::uint8_t* in_;
    std::array<std::uint32_t, literal_codes> freq_{};
    std::array<std::uint32_t, 256> covered_{};  // the block's runs' bytes, by the byte
    std::size_t symbols_ = 0;
    std::size_t at_ = 0, block_start_ = 0;
    std::uint64_t bits_ = 0;
};

// The two masks of bytes [base, base + 64) of the rows, bit k standing for byte base + k: where
// it equals the byte before, and where it equals the byte row_size before. No bit for a byte at
// or past size, or with no byte that far before it.
struct word_masks {
    std::uint64_t before, above;
};
word_masks masks_at(const std::uint8_t* in, std::size_t size, std::size_t row_size,
                    std::size_t base) {
#if defined(__SSE2__)
    if (base >= row_size && base + 64 <= size) {
        word_masks m{0, 0};
        for (int k = 0; k < 64; k += 16) {
            const std::uint8_t* at = in + base + k;
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1));
            const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - row_size));
            const auto bits = [](__m128i v) {
                return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v)));
            };
            m.before |= bits(_mm_cmpeq_epi8(here, before)) << k;
            m.above |= bits(_mm_cmpeq_epi8(here, above)) << k;
        }
        return m;
    }
#endif
    word_masks m{0, 0};
    for (std::size_t k = 0; k < 64 && base + k < size; ++k) {
        const std::size_t i = base + k;
        m.before |= std::uint64_t{i >= 1 && in[i] == in[i - 1]} << k;
        m.above |= std::uint64_t{i >= row_size && in[i] == in[i - row_size]} << k;
    }
    return m;
}

// Sets in starts (words words, the last all zero, as in equal) the bits from which length bits
// in a row are set in equal: the bits of equal, each and-ed with those after it, in steps that
// double the bits covered.
void mark_starts(const std::uint64_t* equal, std::size_t words, int length, std::uint64_t* starts) {
    std::copy(equal, equal + words, starts);
    for (int covered = 1; covered < length;) {
        const int step = std::min(covered, length - covered);
        for (std::size_t w = 0; w + 1 < words; ++w)
            starts[w] &= starts[w] >> step | starts[w + 1] << (64 - step);
        starts[words - 1] = 0;
        covered += step;
    }
}

// How many bits in a row from bit i are set in equal, up to most.
std::size_t set_from(const std::uint64_t* equal, std::size_t i, std::size_t most) {
    // The 64 bits from i first, without a branch on where in its word i is: most runs end there.
    const std::size_t w = i / 64;
    const int k = static_cast<int>(i % 64);
    const std::uint64_t window = equal[w] >> k | (equal[w + 1] << 1) << (63 - k);
    if (~window != 0) return std::min<std::size_t>(__builtin_ctzll(~window), most);
    // Past them, word by word.
    std::size_t n = 64;
    for (std::size_t at = i + 64; n < most;) {
        const int skip = static_cast<int>(at % 64);
        const std::uint64_t rest = ~(equal[at / 64] >> skip);
        const int ones = rest == 0 ? 64 - skip : std::min(__builtin_ctzll(rest), 64 - skip);
        n += static_cast<std::size_t>(ones);
        if (ones < 64 - skip) break;
        at += static_cast<std::size_t>(ones);
    }
    return std::min(n, most);
}

// A code and its extra bits as one: the bits in the low 24, their count in the high 8.
using packed_bits = std::uint32_t;
packed_bits pack(std::uint32_t value, int count) {
    return value | static_cast<std::uint32_t>(count) << 24;
}

// Deflate's bits, the first in the lowest bit of a byte.
class bit_writer {
  public:
    explicit bit_writer(std::uint8_t* out) : p_(out) {}
    // REQUIRES: at most 24 bits, and at most 56 since the last flush.
    void put(packed_bits bits) {
        bits_ |= static_cast<std::uint64_t>(bits & 0xFFFFFF) << filled_;
        filled_ += static_cast<int>(bits >> 24);
    }
    void put(std::uint32_t value, int count) { put(pack(value, count)); }
    // REQUIRES: at most 57 bits since the last flush, these count bits among them.
    void put_wide(std::uint64_t value, int count) {
        bits_ |= value << filled_;
        filled_ += count;
    }
    // The whole bytes out (8 stored, as many kept).
    void flush() {
        std::memcpy(p_, &bits_, 8);
        const int bytes = filled_ >> 3;
        p_ += bytes;
        bits_ = bytes == 8 ? 0 : bits_ >> (8 * bytes);
        filled_ &= 7;
    }
    std::uint8_t* finish() {
        flush();
        if (filled_ > 0) *p_++ = static_cast<std::uint8_t>(bits_);
        return p_;
    }

  private:
    std::uint8_t* p_;
    std::uint64_t bits_ = 0;
    int filled_ = 0;
};

// The symbols a block uses: literals (counted in four tables, merged at the end) and match
// lengths, distances.
struct symbol_counts {
    std::array<std::uint32_t, literal_codes> literals{};
    byte_tables literal_tables{};
    std::array<std::uint32_t, distance_codes> distances{};
};

// A block's two codes: each symbol's length in bits and its bits in deflate's order.
struct block_codes {
    std::array<std::uint8_t, literal_codes> literal_bits;
    std::array<std::uint16_t, literal_codes> literal_code{};
    std::array<std::uint8_t, distance_codes> distance_bits;
    std::array<std::uint16_t, distance_codes> distance_code{};
};

// How a block's head sends its two codes' lengths: how many of each it sends, those lengths as
// run-length symbols (16: the length before, 3-6 times; 17: 3-10 zeros; 18: 11-138 zeros), and
// the code of those symbols.
struct length_symbol {
    std::uint8_t symbol, extra;
};
struct code_head {
    int literals_sent = literal_codes, distances_sent = distance_codes;
    std::array<length_symbol, literal_codes + distance_codes> symbols;
    int symbol_count = 0;
    std::array<std::uint8_t, length_code_codes> bits;
    std::array<std::uint16_t, length_code_codes> code{};
    int codes_sent = length_code_codes;
};

// The order in which a head sends the lengths of the code-length code.
constexpr std::uint8_t length_order[length_code_codes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

}  // namespace

struct row_deflate_state {
    // Room for the most matches size bytes can take, left unset: only the pages the matches
    // found touch are in memory, a few for a page's rows.
    std::unique_ptr<match[]> matches;
    std::size_t match_room = 0;
    // zlib's runs: where each stretch of at least 3 bytes that repeat the byte before starts, and
    // where it ends (its last byte), as many as size bytes can hold, left unset like matches.
    std::unique_ptr<std::uint32_t[]> stretch_starts, stretch_ends;
    std::size_t stretch_room = 0;
    // Bit k of word w stands for byte 64 * w + k: where it equals the byte before, where it
    // equals the one above, where a run of the byte before can start, where a repeat of the row
    // above can, and where either can.
    std::vector<std::uint64_t> same_as_before, same_as_above, run_starts, above_starts, starts;
    // Where zlib's runs' stretches start, and where they end.
    std::vector<std::uint64_t> stretch_firsts, stretch_lasts;
    z_stream zlib{};
    bool zlib_ready = false;
    std::vector<std::uint8_t> zlib_out;
    unsigned long zlib_streams = 0;
    ~row_deflate_state() {
        if (zlib_ready) deflateEnd(&zlib);
    }
};

row_deflater::row_deflater() : state_(std::make_unique<row_deflate_state>()) {}
row_deflater::~row_deflater() = default;

unsigned long row_deflater::zlib_streams() const { return state_->zlib_streams; }

std::size_t row_deflater::bound(std::size_t size) {
    // A head of at most 17 + 19 * 3 + 316 * 14 bits, at most 15 bits a byte (a literal's longest
    // code; a match is at most 41 bits for at least 3 bytes), the zlib wrapper, and 8 bytes of the
    // bit writer's last store.
    return 2 * size + 600 + 6 + 8;
}

namespace {

// Makes the state's buffers for size bytes of rows, and those of zlib's floor where it is
// wanted; false if memory ran out.
bool make_room(row_deflate_state& s, std::size_t size, bool for_zlib_floor) {
    const std::size_t words = size / 64 + 2;
    try {
        if (s.match_room < size / min_match + 1) {
            s.matches.reset(new match[size / min_match + 1]);
            s.match_room = size / min_match + 1;
        }
        for (auto* marks :
             {&s.same_as_before, &s.same_as_above, &s.run_starts, &s.above_starts, &s.starts})
            marks->resize(words);
        if (!for_zlib_floor) return true;
        // A stretch takes at least 4 bytes (the byte and 3 repeats), and each of its two
        // positions may be written 4 places further on (bit_positions).
        if (s.stretch_room < size / 4 + 8) {
            s.stretch_starts.reset(new std::uint32_t[size / 4 + 8]);
            s.stretch_ends.reset(new std::uint32_t[size / 4 + 8]);
            s.stretch_room = size / 4 + 8;
        }
        s.stretch_firsts.resize(words);
        s.stretch_lasts.resize(words);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Marks where bytes equal the byte before and the one above, and where matches can start.
void mark_matches(const std::uint8_t* in, std::size_t size, std::size_t row_size,
                  row_deflate_state& s) {
    const std::size_t words = s.starts.size();
    for (std::size_t w = 0; w < words; ++w) {
        const word_masks m = masks_at(in, size, row_size, w * 64);
        s.same_as_before[w] = m.before;
        s.same_as_above[w] = m.above;
    }
    mark_starts(s.same_as_before.data(), words, min_match, s.run_starts.data());
    mark_starts(s.same_as_above.data(), words, min_row_match, s.above_starts.data());
    for (std::size_t w = 0; w < words; ++w) s.starts[w] = s.run_starts[w] | s.above_starts[w];
}

// Whether bit i of marks is set.
bool marked(const std::vector<std::uint64_t>& marks, std::size_t i) {
    return (marks[i / 64] >> (i % 64) & 1) != 0;
}

// The first start at or after i in marks, size when none.
std::size_t next_start(const std::vector<std::uint64_t>& marks, std::size_t i, std::size_t size) {
    std::size_t w = i / 64;
    std::uint64_t bits = marks[w] & ~std::uint64_t{0} << (i % 64);
    while (bits == 0) {
        if (++w >= marks.size()) return size;
        bits = marks[w];
    }
    return std::min(size, w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
}

// This stream's tokens, into s.matches: literals up to the next start, there the longer of the
// run and the repeat of the row above. Counts the symbols they take; returns the matches' end.
match* find_matches(const std::uint8_t* in, std::size_t size, std::size_t row_size,
                    row_deflate_state& s, symbol_counts& counts) {
    const int above_code = distance_code(row_size);
    match* end = s.matches.get();
    for (std::size_t i = 0; i < size;) {
        const std::size_t start = next_start(s.starts, i, size);
        count_bytes(in + i, start - i, counts.literal_tables, in + size);
        i = start;
        if (i == size) break;
        // A run is at least 3 bytes where one may start here, and a repeat of the row above is
        // taken only where one of 6 may; neither is looked at where none may.
        const std::size_t most = std::min<std::size_t>(max_match, size - i);
        const std::size_t run =
            marked(s.run_starts, i) ? set_from(s.same_as_before.data(), i, most) : 0;
        const std::size_t above =
            marked(s.above_starts, i) ? set_from(s.same_as_above.data(), i, most) : 0;
        const bool take_above = above > run;
        const std::size_t length = take_above ? above : run;
        *end++ = {static_cast<std::uint32_t>(i), static_cast<std::uint16_t>(length), take_above};
        ++counts.literals[257 + length_code[length]];
        ++counts.distances[take_above ? above_code : 0];
        i += length;
    }
    merge_tables(counts.literal_tables, counts.literals.data());
    counts.literals[end_of_block] = 1;
    at_least_two(counts.literals.data(), literal_codes);  // no rows at all: the end alone
    at_least_two(counts.distances.data(), distance_codes);
    return end;
}

// The bits set in v, without the library call that a build for every x86-64 makes of the builtin.
int popcount(std::uint64_t v) {
    v -= v >> 1 & 0x5555555555555555ull;
    v = (v & 0x3333333333333333ull) + (v >> 2 & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>(v * 0x0101010101010101ull >> 56);
}

// Writes at out the positions of the bits set in the words marks (bit k of word w: position
// 64 * w + k) in order, and returns how many. Four of a word's are written whether there are
// that many or not (out needs room for 4 more), so that the common words take no branch on how
// many bits they have.
std::size_t bit_positions(const std::uint64_t* marks, std::size_t words, std::uint32_t* out) {
    std::size_t count = 0;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t bits = marks[w];
        const auto base = static_cast<std::uint32_t>(w * 64);
        const int n = popcount(bits);
        for (int k = 0; k < 4; ++k) {
            out[count + k] = base + static_cast<std::uint32_t>(__builtin_ctzll(bits | 1ull << 63));
            bits &= bits - 1;
        }
        for (int k = 4; k < n; ++k) {
            out[count + k] = base + static_cast<std::uint32_t>(__builtin_ctzll(bits));
            bits &= bits - 1;
        }
        count += static_cast<std::size_t>(n);
    }
    return count;
}

// Where zlib's runs are: fills s.stretch_starts and s.stretch_ends with the first and the last
// byte of each stretch of at least 3 bytes that repeat the byte before; returns how many there
// are. A stretch starts at a run's start whose byte before doesn't repeat its own; it ends at a
// repeat with none after it, within 2 of a run's start.
std::size_t find_stretches(row_deflate_state& s) {
    const std::size_t words = s.run_starts.size();
    const std::uint64_t* same = s.same_as_before.data();
    const std::uint64_t* runs = s.run_starts.data();
    std::uint64_t* firsts = s.stretch_firsts.data();
    std::uint64_t* lasts = s.stretch_lasts.data();
    for (std::size_t w = 0; w < words; ++w) {
        const std::uint64_t same_before = w == 0 ? 0 : same[w - 1] >> 63;
        const std::uint64_t same_next = w + 1 < words ? same[w + 1] << 63 : 0;
        const std::uint64_t runs_before = w == 0 ? 0 : runs[w - 1] >> 63 | runs[w - 1] >> 62;
        const std::uint64_t in_stretch = runs[w] | runs[w] << 1 | runs[w] << 2 | runs_before;
        firsts[w] = runs[w] & ~(same[w] << 1 | same_before);
        lasts[w] = same[w] & ~(same[w] >> 1 | same_next) & in_stretch;
    }
    const std::size_t count = bit_positions(firsts, words, s.stretch_starts.get());
    bit_positions(lasts, words, s.stretch_ends.get());
    return count;
}

// The least size zlib's own stream of the rows can have (zlib_floor). zlib's runs are the
// stretches of 3 or more bytes that each equal the byte before, in pieces of at most 258 (a piece
// of 1 or 2 left over goes as literals). Where the stream is one block (fewer than 16,383
// symbols), that is all the floor needs: the stretches' lengths, and the bytes' counts less what
// the stretches cover. Else zlib's tokens are told one by one, for where its blocks end.
std::size_t zlib_floor_bytes(const std::uint8_t* in, std::size_t size, row_deflate_state& s) {
    std::array<std::uint32_t, literal_codes> freq{};
    std::array<std::uint32_t, 256> covered{};
    std::size_t runs = 0, covered_bytes = 0;
    const std::size_t stretches = find_stretches(s);
    for (std::size_t k = 0; k < stretches; ++k) {
        const std::size_t z = s.stretch_starts[k];
        const std::size_t length = s.stretch_ends[k] - z + 1;
        const std::size_t whole = length / max_match, rest = length % max_match;
        freq[257 + length_code[max_match]] += static_cast<std::uint32_t>(whole);
        const bool last_a_run = rest >= min_match;
        freq[257 + length_code[rest]] += last_a_run;  // a rest of less: literals, as it counts
        runs += whole + last_a_run;
        const std::size_t cover = length - (last_a_run ? 0 : rest);
        covered[in[z - 1]] += static_cast<std::uint32_t>(cover);
        covered_bytes += cover;
    }
    if (size - covered_bytes + runs >= zlib_block_symbols) {
        zlib_floor floor(in);
        for (std::size_t z = 0; z < size;) {
            const std::size_t start = next_start(s.run_starts, z, size);
            floor.literals(start - z);
            z = start;
            if (z == size) break;
            const std::size_t run =
                set_from(s.same_as_before.data(), z, std::min<std::size_t>(max_match, size - z));
            floor.run(run);
            z += run;
        }
        return floor.bytes();
    }
    return zlib_stream_bytes(zlib_block_floor(in, 0, size, covered, freq));
}

// The two codes of the block, from its counts.
void make_codes(const symbol_counts& counts, block_codes& codes) {
    code_lengths(counts.literals.data(), literal_codes, max_code_bits, codes.literal_bits.data());
    code_lengths(counts.distances.data(), distance_codes, max_code_bits,
                 codes.distance_bits.data());
    canonical_codes(codes.literal_bits.data(), literal_codes, codes.literal_code.data());
    canonical_codes(codes.distance_bits.data(), distance_codes, codes.distance_code.data());
}

// The head's lengths of the two codes, one after the other, as run-length symbols, and their
// own code.
void make_head(const block_codes& codes, code_head& head) {
    while (head.literals_sent > 257 && codes.literal_bits[head.literals_sent - 1] == 0)
        --head.literals_sent;
    while (head.distances_sent > 1 && codes.distance_bits[head.distances_sent - 1] == 0)
        --head.distances_sent;
    std::array<std::uint8_t, literal_codes + distance_codes> lengths;
    std::memcpy(lengths.data(), codes.literal_bits.data(), head.literals_sent);
    std::memcpy(lengths.data() + head.literals_sent, codes.distance_bits.data(),
                head.distances_sent);
    const int length_count = head.literals_sent + head.distances_sent;
    for (int j = 0; j < length_count;) {
        const std::uint8_t v = lengths[j];
        int same = 1;
        while (j + same < length_count && lengths[j + same] == v) ++same;
        if (v == 0 && same >= 3) {
            const int n = std::min(same, 138);
            head.symbols[head.symbol_count++] = n >= 11 ? length_symbol{18, std::uint8_t(n - 11)}
                                                        : length_symbol{17, std::uint8_t(n - 3)};
            j += n;
        } else if (v != 0 && same >= 4) {
            const int n = std::min(same - 1, 6);
            head.symbols[head.symbol_count++] = {v, 0};
            head.symbols[head.symbol_count++] = {16, std::uint8_t(n - 3)};
            j += 1 + n;
        } else {
            head.symbols[head.symbol_count++] = {v, 0};
            ++j;
        }
    }
    std::array<std::uint32_t, length_code_codes> freq{};
    for (int j = 0; j < head.symbol_count; ++j) ++freq[head.symbols[j].symbol];
    at_least_two(freq.data(), length_code_codes);
    code_lengths(freq.data(), length_code_codes, max_length_code_bits, head.bits.data());
    canonical_codes(head.bits.data(), length_code_codes, head.code.data());
    while (head.codes_sent > 4 && head.bits[length_order[head.codes_sent - 1]] == 0)
        --head.codes_sent;
}

// The zlib head and the block's head: the last block, dynamic codes, and the codes' lengths.
void write_head(const code_head& head, std::uint8_t* out, bit_writer& bits) {
    out[0] = 0x78;  // deflate with a 32 KB window,
    out[1] = 0x01;  // the fastest level
    const auto send = [&bits](std::uint32_t value, int count) {
        bits.put(value, count);
        bits.flush();
    };
    send(1, 1);  // the last block
    send(2, 2);  // dynamic Huffman codes
    send(static_cast<std::uint32_t>(head.literals_sent - 257), 5);
    send(static_cast<std::uint32_t>(head.distances_sent - 1), 5);
    send(static_cast<std::uint32_t>(head.codes_sent - 4), 4);
    for (int j = 0; j < head.codes_sent; ++j) send(head.bits[length_order[j]], 3);
    static constexpr int repeat_bits[3] = {2, 3, 7};
    for (int j = 0; j < head.symbol_count; ++j) {
        const length_symbol& l = head.symbols[j];
        send(head.code[l.symbol], head.bits[l.symbol]);
        if (l.symbol >= 16) send(l.extra, repeat_bits[l.symbol - 16]);
    }
}

// Writes the literals of in[from, to) (end: the end of in): four to a flush where no literal's
// code is longer than 12 bits (7 + 4 * 12 bits at most), else two (7 + 2 * 15). Where in allows,
// in whole flushes, a place past to putting no bits: no branch on how many are left.
template <int per_flush>
std::size_t write_literals(const std::uint8_t* in, std::size_t from, std::size_t to,
                           std::size_t end, const packed_bits* literal_out, bit_writer& bits) {
    std::size_t i = from;
    if (end - from >= (to - from + per_flush - 1) / per_flush * per_flush) {
        for (; i < to; i += per_flush) {
            // The flush's codes joined first, apart from the bits written so far, so that only
            // one put waits for the one before.
            std::uint64_t joined = 0;
            int count = 0;
            for (std::size_t k = 0; k < per_flush; ++k) {
                const packed_bits code = i + k < to ? literal_out[in[i + k]] : 0;
                joined |= static_cast<std::uint64_t>(code & 0xFFFFFF) << count;
                count += static_cast<int>(code >> 24);
            }
            bits.put_wide(joined, count);
            bits.flush();
        }
        return to;
    }
    for (; i + per_flush <= to; i += per_flush) {
        for (int k = 0; k < per_flush; ++k) bits.put(literal_out[in[i + k]]);
        bits.flush();
    }
    for (; i < to; ++i) {
        bits.put(literal_out[in[i]]);
        bits.flush();
    }
    return i;
}

// The tokens' bits: each literal's, each match's length with its distance, the end of the block.
template <int per_flush>
void write_tokens(const std::uint8_t* in, std::size_t size, std::size_t row_size,
                  const match* first, const match* last, const block_codes& codes,
                  bit_writer& bits) {
    std::array<packed_bits, 256> literal_out;
    for (int b = 0; b < 256; ++b)
        literal_out[b] = pack(codes.literal_code[b], codes.literal_bits[b]);
    std::array<packed_bits, max_match + 1> length_out;
    for (int n = min_match; n <= max_match; ++n) {
        const int code = length_code[n];
        const int bits_count = codes.literal_bits[257 + code];
        length_out[n] = pack(codes.literal_code[257 + code] |
                                 static_cast<std::uint32_t>(n - length_base[code]) << bits_count,
                             bits_count + length_extra[code]);
    }
    const int above_code = distance_code(row_size);
    const packed_bits run_out = pack(codes.distance_code[0], codes.distance_bits[0]);
    const packed_bits above_out =
        pack(codes.distance_code[above_code] |
                 static_cast<std::uint32_t>(row_size - distance_base[above_code])
                     << codes.distance_bits[above_code],
             codes.distance_bits[above_code] + distance_extra[above_code]);
    std::size_t i = 0;
    for (const match* m = first; m != last; ++m) {
        i = write_literals<per_flush>(in, i, m->at, size, literal_out.data(), bits);
        bits.put(length_out[m->length]);
        bits.put(m->above ? above_out : run_out);
        bits.flush();
        i += m->length;
    }
    write_literals<per_flush>(in, i, size, size, literal_out.data(), bits);
    bits.put(codes.literal_code[end_of_block], codes.literal_bits[end_of_block]);
    bits.flush();
}

// zlib's stream of the rows (level 1, Z_RLE) into s.zlib_out; its size, 0 if it failed.
std::size_t zlib_stream(const std::uint8_t* in, std::size_t size, row_deflate_state& s) {
    if (!s.zlib_ready) {
        if (deflateInit2(&s.zlib, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return 0;
        s.zlib_ready = true;
    } else if (deflateReset(&s.zlib) != Z_OK) {
        return 0;
    }
    try {
        s.zlib_out.resize(deflateBound(&s.zlib, size));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    s.zlib.next_in = const_cast<std::uint8_t*>(in);
    s.zlib.avail_in = static_cast<uInt>(size);
    s.zlib.next_out = s.zlib_out.data();
    s.zlib.avail_out = static_cast<uInt>(s.zlib_out.size());
    if (deflate(&s.zlib, Z_FINISH) != Z_STREAM_END) return 0;
    ++s.zlib_streams;
    return s.zlib.total_out;
}

}  // namespace

std::size_t row_deflater::compress(const std::uint8_t* in, std::size_t size, std::size_t row_size,
                                   std::uint8_t* out, size_cap cap) {
    row_deflate_state& s = *state_;
    if (!make_room(s, size, cap == size_cap::zlib_rle)) return 0;
    mark_matches(in, size, row_size, s);
    symbol_counts counts;
    const match* const matches_end = find_matches(in, size, row_size, s, counts);
    block_codes codes;
    make_codes(counts, codes);
    code_head head;
    make_head(codes, head);

    bit_writer bits(out + 2);
    write_head(head, out, bits);
    const std::uint8_t longest_literal =
        *std::max_element(codes.literal_bits.begin(), codes.literal_bits.begin() + 256);
    if (longest_literal <= 12) {
        write_tokens<4>(in, size, row_size, s.matches.get(), matches_end, codes, bits);
    } else {
        write_tokens<2>(in, size, row_size, s.matches.get(), matches_end, codes, bits);
    }
    std::uint8_t* end = bits.finish();
    const auto adler = static_cast<std::uint32_t>(libdeflate_adler32(1, in, size));
    for (int k = 0; k < 4; ++k) *end++ = static_cast<std::uint8_t>(adler >> (24 - 8 * k));
    const auto made = static_cast<std::size_t>(end - out);
    if (cap == size_cap::none || made <= zlib_floor_bytes(in, size, s)) return made;

    // Maybe larger than zlib's: zlib's too, and the smaller.
    const std::size_t zlib_made = zlib_stream(in, size, s);
    if (zlib_made == 0) return 0;
    if (zlib_made >= made) return made;
    std::memcpy(out, s.zlib_out.data(), zlib_made);
    return zlib_made;
}
