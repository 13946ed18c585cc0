// Character code tables packed at build time (tools/fontpack.cpp): CP932 to Unicode, and
// Unicode to JIS X 0213, with the sorted lookup they share with the sparse glyph tables.
#pragma once

#include <algorithm>
#include <cstdint>

// Where key is among count keys in ascending order, or -1.
template <typename Key>
long find_sorted(const Key* keys, std::uint32_t count, Key key) {
    const Key* end = keys + count;
    const Key* at = std::lower_bound(keys, end, key);
    return at != end && *at == key ? at - keys : -1;
}

// A table of keys in ascending order and the value of each.
template <typename Key, typename Value>
struct sorted_table {
    const Key* keys;
    const Value* values;
    std::uint32_t count;
};

// The value of key in table, or 0 if it has none.
template <typename Key, typename Value>
Value value_of(const sorted_table<Key, Value>& table, Key key) {
    const long at = find_sorted(table.keys, table.count, key);
    return at >= 0 ? table.values[at] : 0;
}

// Character codes and their Unicode values, in ascending order of code.
using code_to_unicode = sorted_table<std::uint16_t, std::uint32_t>;

// Every CP932 character outside the user-defined area: single-byte codes (0x20-0x7E,
// 0xA1-0xDF) and double-byte ones, from data/cp932_to_unicode.txt. 0x5C and 0x7E are listed
// as the backslash and the tilde, whatever a font draws there.
extern const code_to_unicode cp932_unicode;

// The Unicode value of a CP932 code, or 0 if it has none.
inline std::uint32_t unicode_of(std::uint16_t code) { return value_of(cp932_unicode, code); }

// CP932's user-defined area, 0xF040-0xF9FC (lead bytes 0xF0-0xF9, 188 trail bytes each), is
// the private use area U+E000-U+E757 in order, as Windows and glibc's CP932 converter have it.
inline constexpr std::uint32_t user_defined_first = 0xE000, user_defined_last = 0xE757;

// The CP932 code of a Unicode character (one byte below 0x100, else two), or 0 if it has none:
// the one lookup of the text filter and the key decoder (code_tables.cpp). Where CP932 has two
// codes for one character, the one Windows gives it: the JIS X 0208 or NEC row 13 code before
// the IBM extensions, and those before the NEC-selected copies. The JIS X 0208 forms that files
// from EUC-JP carry (〜 U+301C, ‖ U+2016, − U+2212, ¢ £ ¬, — U+2014) take CP932's code of the
// same character, and the yen sign and the overline (U+00A5, U+203E) 0x5C and 0x7E, where the
// machine's font draws them.
std::uint16_t cp932_of_unicode(std::uint32_t unicode);

// Unicode characters and their JIS X 0213 codes, plane << 15 | row byte << 8 | cell byte, in
// ascending order of character.
using unicode_to_jis = sorted_table<std::uint32_t, std::uint16_t>;

// The CP932 characters that JIS X 0213 has, from data/unicode_to_jisx0213.txt.
extern const unicode_to_jis jisx0213_of_unicode;

// The JIS X 0213 code of a Unicode character, or 0.
inline std::uint16_t jis_of(std::uint32_t unicode) {
    return value_of(jisx0213_of_unicode, unicode);
}
