// libFuzzer target: the whole viewer, init_screen(8, 16) and then view_file, on the in-memory
// platform of fuzz/fuzz_platform.cpp, which checks the frame buffer's invariants at every glyph
// fetch, every key read and after view_file returns, and traps on a violation.
//
// An input is laid out as:
//
//   byte 0          options: bit 0, the font service refuses the double-byte reader; bit 1,
//                   it refuses the single-byte one; bit 2, the input file can't be opened.
//                   The other bits are unused.
//   byte 1          K, the length of the key script, 0-255.
//   the last K      the key script, oldest key first (all of the bytes after byte 1 when
//   bytes           there are fewer than K); once it runs out, every key read gets 3 (Ctrl-C).
//   the rest        the file, from byte 2 up to the key script; bytes past the first 65,536
//                   are ignored.
//
// A missing header byte reads as 0: an input of two bytes or fewer is an empty file with no
// keys.
#include <cstddef>
#include <cstdint>

#include "screen/screen.h"
#include "viewer/viewer.h"

// The controls of the fuzz platform (fuzz/fuzz_platform.cpp).
namespace fuzz_platform {
const char* input_file_name();
void start_run(const std::uint8_t* file, std::size_t file_size, const std::uint8_t* keys,
               std::size_t key_count, bool refuse_double_byte, bool refuse_single_byte,
               bool open_fails);
void finish_run(std::int16_t result);
}  // namespace fuzz_platform

namespace {

constexpr std::size_t max_file_bytes = 65536;

}  // namespace

// Runs the viewer once on the file and keys of the input; returns 0 (a violation traps).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t options = size > 0 ? data[0] : 0;
    const std::size_t wanted_keys = size > 1 ? data[1] : 0;
    const std::uint8_t* body = data + (size > 2 ? 2 : size);
    const std::size_t body_size = size > 2 ? size - 2 : 0;
    const std::size_t key_count = wanted_keys < body_size ? wanted_keys : body_size;
    std::size_t file_size = body_size - key_count;
    if (file_size > max_file_bytes) file_size = max_file_bytes;

    fuzz_platform::start_run(body, file_size, body + (body_size - key_count), key_count,
                             (options & 1) != 0, (options & 2) != 0, (options & 4) != 0);
    init_screen(8, 16);
    const std::int16_t result = view_file(fuzz_platform::input_file_name());
    fuzz_platform::finish_run(result);
    return 0;
}
