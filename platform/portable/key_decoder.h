// Keys as a terminal sends them, turned into the key bytes a PC's console delivers.
//
// A terminal sends a key as one or more bytes: ASCII as itself, any other character in UTF-8,
// Alt+key as ESC and the key, and the arrows, Home, End, PgUp, PgDn, Insert, Delete and the
// F-keys as escape sequences. The console reads a key whole and hands its bytes to the viewer
// one per read, as the machine did:
// - an ASCII byte (Ctrl-C, Enter, ESC alone included) is itself;
// - an extended key (the keys above, Alt+letter, Alt+digit and the other Alt keys a PC
//   keyboard has) is 0 and then its scan code;
// - any other character is its Shift JIS bytes, as the machine's input method gave them (CP932,
//   with the yen sign and the overline at 0x5C and 0x7E, where the machine's font draws them),
//   by the text filter's lookup, cp932_of_unicode (code_tables.h);
//   a character with no Shift JIS form, and a byte that starts no UTF-8 character, is '?'.
// A terminal's answer to a query (an escape sequence no key sends: CSI with a private marker
// such as "ESC [ ? 62 ; 4 c", or CSI ... c and CSI ... t) is no key and gives no bytes.
#pragma once

#include <cstdint>

struct decoded_key {
    int used = 0;   // input bytes this key took; 0: the key isn't complete yet
    int count = 0;  // key bytes for the viewer, in bytes[]; 0 for a terminal's answer
    std::uint8_t bytes[2] = {0, 0};
    int wait_ms = 0;  // when used is 0: how long the rest may take to follow
};

// The byte given for a character that has no Shift JIS form.
constexpr std::uint8_t key_without_shift_jis = '?';

// Decodes the key at the start of in[0, length). While the bytes are the start of a longer key
// it returns used = 0 and how long to wait for more; once no more come in that time (or the
// caller's buffer is full), call again with complete = true to have what is there decided.
// REQUIRES: length >= 1.
decoded_key decode_key(const std::uint8_t* in, int length, bool complete);
