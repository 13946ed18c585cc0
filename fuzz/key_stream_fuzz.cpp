// libFuzzer target: keys typed at a terminal mixed with the terminal's late answers to queries,
// arriving with pauses at any point, read key by key as the console reads them.
//
// The input is a script of tokens. Each token is a type byte, its parameter bytes, and a timing
// byte:
// - a key: an ASCII byte (ESC alone included), a UTF-8 character (any scalar value from U+0080,
//   or one from the kana and CJK blocks), the escape sequence of a known key (arrows, Home, End,
//   PgUp, PgDn, Insert, Delete, F1-F12, with or without modifiers, in the xterm, SS3 and Linux
//   console forms), or Alt with a key (ESC and the character);
// - an answer: device attributes (ESC [ ? ... c, ESC [ > ... c), XTSMGRAPHICS
//   (ESC [ ? 2 ; 0 ; W ; H S and its failures), the cell and window sizes (ESC [ 6 ; H ; W t,
//   ESC [ 8 ; R ; C t), a mode report (ESC [ ? n ; m $ y), with numbers from the input.
// The timing byte puts a pause after the token and maybe one inside it: none, 20 ms, 200 ms or
// one that outlasts any wait (these sit either side of the decoder's 40 ms wait for the rest of
// a key and 500 ms for the rest of an answer). A pause inside an answer is held shorter than
// the wait the decoder gives at that point (no terminal writes an answer with longer pauses);
// after ESC alone, Alt+[ and Alt+O, which are the start of longer keys, a pause of 200 ms or
// more always follows unless the next token cannot continue them.
//
// The stream is read with read_whole_key's loop (platform/machine/console.cpp), mirrored here
// because the console reads only a terminal's fd: the first byte of a key waits as long as it
// takes, each further byte waits the decoder's wait_ms and is added one at a time, a wait that
// times out (or a full 64-byte buffer, or the end of input) calls decode_key with
// complete = true, and the bytes read past a key are read again, first, as the next keys. Each
// call gets a heap copy of exactly `length` bytes, so a read past them is an ASan error.
//
// The decoder's promises (key_decoder.h), checked for every input; a violation prints what and
// traps:
// - used is 0 only when complete is false, and then wait_ms > 0; otherwise 1 <= used <= length,
//   and count is 0, 1 or 2;
// - no key takes bytes of two tokens;
// - no byte of an answer is ever delivered as a key: every answer gives no key bytes at all;
// - each key that no timeout split comes out as its PC bytes, whole: ASCII as itself, a known
//   key and an Alt key as 0 and the scan code, a character as its Shift JIS bytes (or '?');
//   and all keys' bytes come out in the order typed. A key split by a timeout gives some bytes
//   of its own, and the keys after it come out as if it weren't there.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/portable/code_tables.h"
#include "platform/portable/key_decoder.h"
#include "platform/portable/pc_keys.h"
#include "tests/support/key_sequences.h"

namespace {

constexpr std::uint8_t esc = 0x1B;
constexpr int forever = 1 << 30;
constexpr int pauses_ms[4] = {0, 20, 200, forever};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "\nruvel key stream rule violated: %s\n", what.c_str());
    __builtin_trap();
}

struct reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool more() const { return at < size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    unsigned number(unsigned limit) {  // 0 to limit - 1, from two bytes
        const unsigned n = static_cast<unsigned>(byte()) << 8 | byte();
        return n % limit;
    }
};

struct token {
    std::vector<std::uint8_t> sent;
    std::vector<std::uint8_t> pc;  // the key's PC bytes; empty for an answer
    bool answer = false;
    int marker_at = 0;              // an answer: the index of its private marker, 0 if none
    bool open_ended = false;        // a key that a further byte could continue
    std::vector<int> pause_before;  // for each byte, the pause before it
    // What the stream gave.
    std::vector<std::uint8_t> delivered;
    bool split = false;
};

void append_utf8(std::vector<std::uint8_t>& out, std::uint32_t c) {
    if (c < 0x800) {
        out.push_back(static_cast<std::uint8_t>(0xC0 | c >> 6));
    } else if (c < 0x10000) {
        out.push_back(static_cast<std::uint8_t>(0xE0 | c >> 12));
        out.push_back(static_cast<std::uint8_t>(0x80 | (c >> 6 & 0x3F)));
    } else {
        out.push_back(static_cast<std::uint8_t>(0xF0 | c >> 18));
        out.push_back(static_cast<std::uint8_t>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<std::uint8_t>(0x80 | (c >> 6 & 0x3F)));
    }
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
}

token character(std::uint32_t c) {
    token t;
    append_utf8(t.sent, c);
    const std::uint16_t code = cp932_of_unicode(c);
    if (code == 0) {
        t.pc = {key_without_shift_jis};
    } else if (code < 0x100) {
        t.pc = {static_cast<std::uint8_t>(code)};
    } else {
        t.pc = {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xFF)};
    }
    return t;
}

token answer(const std::string& text) {
    token t;
    t.sent.assign(text.begin(), text.end());
    t.answer = true;
    t.marker_at = text.size() > 2 && text[2] >= 0x3C && text[2] <= 0x3F ? 2 : 0;
    return t;
}

token make_token(reader& in) {
    const std::uint8_t type = in.byte();
    switch (type % 8) {
        case 0:
        case 1: {  // ASCII, ESC alone included
            const std::uint8_t b = in.byte() & 0x7F;
            token t;
            t.sent = {b};
            t.pc = {b};
            t.open_ended = b == esc;
            return t;
        }
        case 2: {  // any character from U+0080
            std::uint32_t c = 0x80 + in.number(0xFFFF) * 17 % (0x110000 - 0x80);
            if (c >= 0xD800 && c <= 0xDFFF) c -= 0x800;
            return character(c);
        }
        case 3: {  // kana, CJK punctuation, ideographs, full-width forms
            static constexpr std::uint32_t starts[] = {0x3000, 0x4E00, 0xFF00, 0x00A0, 0x2000};
            static constexpr std::uint32_t sizes[] = {0x100, 0x5200, 0xF0, 0x60, 0x300};
            const unsigned block = in.byte() % 5;
            return character(starts[block] + in.number(sizes[block]));
        }
        case 4: {  // a key sent as an escape sequence
            const sequence_key& k =
                sequence_keys[in.byte() % (sizeof sequence_keys / sizeof sequence_keys[0])];
            token t;
            t.sent.assign(k.sent, k.sent + std::strlen(k.sent));
            t.pc = {0, k.scan};
            return t;
        }
        case 5: {  // Alt with a key; a letter in either case
            constexpr std::size_t count = sizeof pc_key::alt_keys / sizeof pc_key::alt_keys[0];
            const std::uint8_t pick = in.byte();
            char c = pc_key::alt_keys[pick % count].typed;
            if (pick >= 128 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            token t;
            t.sent = {esc, static_cast<std::uint8_t>(c)};
            t.pc = {0, pc_key::alt_scan_code(c)};
            t.open_ended = c == '[' || c == 'O';  // ESC [ and ESC O start longer keys
            return t;
        }
        default: {  // a terminal's answer
            const unsigned a = in.number(100000), b = in.number(100000);
            const std::string n = std::to_string(a), m = std::to_string(b);
            switch (in.byte() % 10) {
                case 0: return answer("\x1b[?62;4;22c");
                case 1: return answer("\x1b[?" + n + ";" + m + "c");
                case 2: return answer("\x1b[>41;" + n + ";0c");
                case 3: return answer("\x1b[?2;0;" + n + ";" + m + "S");
                case 4: return answer("\x1b[?2;" + std::to_string(a % 4) + ";0S");
                case 5: return answer("\x1b[6;" + n + ";" + m + "t");
                case 6: return answer("\x1b[8;" + n + ";" + m + "t");
                case 7: return answer("\x1b[?" + n + ";" + std::to_string(b % 5) + "$y");
                case 8: return answer("\x1b[?1;0;" + n + "S");
                default: return answer("\x1b[" + n + ";" + m + "c");
            }
        }
    }
}

// The script: tokens with their pauses.
std::vector<token> make_script(reader& in) {
    std::vector<token> tokens;
    std::vector<int> pause_after;
    while (in.more() && tokens.size() < 200) {
        token t = make_token(in);
        const std::uint8_t timing = in.byte();
        t.pause_before.assign(t.sent.size(), 0);
        const std::size_t inner = timing >> 2 & 15;
        if (inner > 0 && t.sent.size() > 1) {
            const std::size_t at = 1 + (inner - 1) % (t.sent.size() - 1);
            int pause = pauses_ms[timing >> 6];
            // An answer keeps its pauses within the decoder's waits: short before the private
            // marker has come (or with none), longer after it.
            if (t.answer) pause = std::min(pause, pauses_ms[t.marker_at > 0 && at > 2 ? 2 : 1]);
            t.pause_before[at] = pause;
        }
        pause_after.push_back(pauses_ms[timing & 3]);
        tokens.push_back(std::move(t));
    }
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        int pause = pause_after[i];
        if (tokens[i].open_ended) {
            const std::uint8_t next = tokens[i + 1].sent[0];
            const bool cannot_continue =
                tokens[i].sent.size() == 1 && (next == esc || next >= 0x80);
            if (!cannot_continue && pause < pauses_ms[2]) pause = pauses_ms[2];
        }
        tokens[i + 1].pause_before[0] = pause;
    }
    return tokens;
}

// The terminal's side: the bytes as they arrive, with their pauses, and the bytes read back.
struct terminal_input {
    std::vector<token>& tokens;
    std::size_t token_at = 0, byte_at = 0;
    int pause_left = 0;
    bool pause_started = false;
    struct held {
        std::uint8_t byte;
        int token;
    };
    std::vector<held> ahead;  // read back, oldest first

    explicit terminal_input(std::vector<token>& script) : tokens(script) {}

    // One byte and its token, or -1 for a timeout (or the end of input: read_whole_key treats
    // both alike). timeout_ms < 0 waits as long as it takes.
    int read(int timeout_ms, int& from) {
        if (!ahead.empty()) {
            const held h = ahead.front();
            ahead.erase(ahead.begin());
            from = h.token;
            return h.byte;
        }
        if (token_at == tokens.size()) return -1;
        token& t = tokens[token_at];
        if (!pause_started) {
            pause_left = t.pause_before[byte_at];
            pause_started = true;
        }
        if (timeout_ms >= 0 && pause_left > 0 && pause_left >= timeout_ms) {
            pause_left -= timeout_ms;
            return -1;
        }
        pause_started = false;
        from = static_cast<int>(token_at);
        const std::uint8_t b = t.sent[byte_at];
        if (++byte_at == t.sent.size()) {
            ++token_at;
            byte_at = 0;
        }
        return b;
    }
};

decoded_key checked_decode(const std::uint8_t* in, int length, bool complete) {
    // Exactly length bytes on the heap: a read past them is caught.
    std::uint8_t* copy = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(length)));
    std::memcpy(copy, in, static_cast<std::size_t>(length));
    const decoded_key k = decode_key(copy, length, complete);
    std::free(copy);
    if (k.used == 0) {
        if (complete) fail("complete = true left the key undecided");
        if (k.wait_ms <= 0) fail("an undecided key with no time to wait");
    } else if (k.used < 0 || k.used > length) {
        fail("used " + std::to_string(k.used) + " of " + std::to_string(length) + " bytes");
    }
    if (k.count < 0 || k.count > 2) fail("count " + std::to_string(k.count));
    return k;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    char part[4];
    for (const std::uint8_t b : bytes) {
        std::snprintf(part, sizeof part, "%02X ", b);
        s += part;
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reader script{data, size};
    std::vector<token> tokens = make_script(script);
    terminal_input terminal(tokens);
    int last_token = 0;  // keys come out in the order typed

    // read_whole_key, once for each key, until input ends.
    for (;;) {
        std::uint8_t in[64];
        int from[64];
        int length = 0;
        const int first = terminal.read(-1, from[0]);
        if (first < 0) break;
        in[length++] = static_cast<std::uint8_t>(first);
        decoded_key key = checked_decode(in, length, false);
        while (key.used == 0) {
            const int byte = length < static_cast<int>(sizeof in)
                                 ? terminal.read(key.wait_ms, from[length])
                                 : -1;
            if (byte >= 0) {
                in[length++] = static_cast<std::uint8_t>(byte);
                key = checked_decode(in, length, false);
            } else {
                // A timeout while a token is only partly read splits it.
                const auto last = static_cast<std::size_t>(from[length - 1]);
                if (terminal.token_at == last) tokens[last].split = true;
                key = checked_decode(in, length, true);
            }
        }
        for (int i = 1; i < key.used; ++i) {
            if (from[i] != from[0]) {
                fail("one key took bytes of two tokens: " + hex(tokens[from[0]].sent) + "and " +
                     hex(tokens[from[i]].sent));
            }
        }
        if (from[0] < last_token) fail("a key came out after a later one");
        last_token = from[0];
        token& t = tokens[static_cast<std::size_t>(from[0])];
        if (t.answer && key.count > 0) {
            fail("the answer " + hex(t.sent) + "gave key bytes " +
                 hex({key.bytes, key.bytes + key.count}));
        }
        t.delivered.insert(t.delivered.end(), key.bytes, key.bytes + key.count);
        std::vector<terminal_input::held> back;
        for (int i = key.used; i < length; ++i) back.push_back({in[i], from[i]});
        terminal.ahead.insert(terminal.ahead.begin(), back.begin(), back.end());
    }

    for (const token& t : tokens) {
        if (t.answer && !t.delivered.empty()) fail("the answer " + hex(t.sent) + "gave key bytes");
        if (!t.answer && !t.split && t.delivered != t.pc) {
            fail("the key " + hex(t.sent) + "gave " + hex(t.delivered) + "not " + hex(t.pc));
        }
        if (!t.answer && t.delivered.empty()) fail("the key " + hex(t.sent) + "gave nothing");
    }
    return 0;
}
