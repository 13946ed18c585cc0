// The user's own bitmap fonts (RUVEL_FONT_DBCS, RUVEL_FONT_SBCS): BDF, PCF or gzip-compressed
// PCF files, read with FreeType, served as glyph readers in place of the embedded ones.
//
// A font file is outside input. FreeType parses it; of what comes back nothing is trusted: a
// glyph's bitmap is copied pixel by pixel within its stated rows, width and pitch and within the
// cell, and a glyph that doesn't fit the cell is drawn as the missing-glyph box.
#include "platform/glyphs/user_fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BDF_H
#include FT_MODULE_H

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "platform/glyphs/font_bounds.h"
#include "platform/glyphs/glyph_cell.h"
#include "platform/messages.h"
#include "platform/portable/embedded_fonts.h"
#include "platform/portable/font_service.h"
#include "platform/portable/font_tables.h"
#include "platform/portable/shift_jis.h"

namespace {

// Owners of FreeType's objects, which release them.
struct face_release {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using face_owner = std::unique_ptr<std::remove_pointer_t<FT_Face>, face_release>;
struct library_release {
    void operator()(FT_Library library) const { FT_Done_Library(library); }
};
using library_owner = std::unique_ptr<std::remove_pointer_t<FT_Library>, library_release>;

enum class charset { jis0208, jis0213_plane1, unicode, single_byte, single_byte_ascii, unknown };

struct user_font {
    std::vector<unsigned char> data;  // the file's bytes, inflated: the face reads from them
    face_owner face;                  // released before its data
    charset kind = charset::unknown;
    int width = 0;   // the cell: 16 or 8
    int ascent = 0;  // rows of the cell above the baseline
    // Glyphs read so far; an absent code has no glyph in the font.
    std::unordered_map<std::uint16_t, std::array<std::uint8_t, wide_glyph_bytes>> glyphs;
    std::unordered_map<std::uint16_t, bool> absent;
};

// FreeType's memory, counted: once it holds font_library_limit bytes, every further allocation is
// refused, so that no font file, of whatever format, can make it take more. Each block carries
// its size in front of it.
struct counted_heap {
    std::size_t held = 0;
    bool refused = false;  // an allocation was refused since the last open_font began
};
counted_heap heap;
constexpr std::size_t block_header = alignof(std::max_align_t);

void* heap_take(std::size_t size) {
    if (size > font_library_limit - heap.held) {
        heap.refused = true;
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(block_header + size));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &size, sizeof size);
    heap.held += size;
    return block + block_header;
}

std::size_t heap_size_of(void* user) {
    std::size_t size = 0;
    std::memcpy(&size, static_cast<unsigned char*>(user) - block_header, sizeof size);
    return size;
}

void* heap_alloc(FT_Memory, long size) {
    return size > 0 ? heap_take(static_cast<std::size_t>(size)) : nullptr;
}

void heap_free(FT_Memory, void* user) {
    if (user == nullptr) return;
    heap.held -= heap_size_of(user);
    std::free(static_cast<unsigned char*>(user) - block_header);
}

void* heap_realloc(FT_Memory, long, long new_size, void* user) {
    if (user == nullptr) return heap_alloc(nullptr, new_size);
    const std::size_t old = heap_size_of(user);
    const auto size = static_cast<std::size_t>(new_size > 0 ? new_size : 0);
    if (size > old && size - old > font_library_limit - heap.held) {
        heap.refused = true;
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(
        std::realloc(static_cast<unsigned char*>(user) - block_header, block_header + size));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &size, sizeof size);
    heap.held = heap.held - old + size;
    return block + block_header;
}

FT_MemoryRec_ counted_memory{&heap, heap_alloc, heap_free, heap_realloc};

const std::string library_limit_text = std::to_string(font_library_limit >> 20) + " MB";

// The library outlives the faces: they are declared after it, so they are released first.
library_owner library;
user_font double_byte_font, single_byte_font;

std::string upper(const char* s) {
    std::string out = s != nullptr ? s : "";
    for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return out;
}

charset charset_of(const std::string& registry, const std::string& encoding, bool double_byte) {
    if (double_byte) {
        if (registry.rfind("JISX0208", 0) == 0 && encoding == "0") return charset::jis0208;
        if (registry.rfind("JISX0213", 0) == 0 && encoding == "1") return charset::jis0213_plane1;
        if (registry == "ISO10646" && encoding == "1") return charset::unicode;
    } else {
        if (registry.rfind("JISX0201", 0) == 0 && encoding == "0") return charset::single_byte;
        if (registry == "ISO8859" && encoding == "1") return charset::single_byte_ascii;
        if (registry == "ISO10646" && encoding == "1") return charset::unicode;
    }
    return charset::unknown;
}

// The font's own character code for a Shift JIS code, or 0 if its charset has none.
unsigned long font_code(const user_font& font, std::uint16_t code) {
    switch (font.kind) {
        case charset::jis0208:
        case charset::jis0213_plane1: {
            const int slot = jis0208_slot(code);
            if (slot >= 0)
                return static_cast<unsigned long>((slot / 94 + 0x21) << 8 | (slot % 94 + 0x21));
            if (font.kind == charset::jis0208) return 0;
            // JIS X 0213 plane 1 has much of what CP932 adds to JIS X 0208, elsewhere.
            const std::uint16_t jis = jis_of(unicode_of(code));
            return jis != 0 && (jis & 0x8000) == 0 ? jis : 0;
        }
        case charset::unicode: return unicode_of(code);
        case charset::single_byte:
        case charset::single_byte_ascii: return code <= 0xFF ? code : 0;
        case charset::unknown: return 0;
    }
    return 0;
}

// Renders the font's glyph for code into dest; false if the font has none that fits.
bool render(user_font& font, std::uint16_t code, std::uint8_t* dest) {
    const unsigned long c = font_code(font, code);
    const FT_UInt index = c != 0 ? FT_Get_Char_Index(font.face.get(), c) : 0;
    if (index == 0 ||
        FT_Load_Glyph(font.face.get(), index, FT_LOAD_RENDER | FT_LOAD_MONOCHROME) != 0) {
        return false;
    }
    const FT_GlyphSlot slot = font.face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    const int rows = static_cast<int>(bitmap.rows), cols = static_cast<int>(bitmap.width);
    const glyph_box box = place_glyph(font.ascent, slot->bitmap_left, slot->bitmap_top, cols, rows);
    if (bitmap.buffer == nullptr && rows * cols != 0) return false;
    // Rows top first, each wide enough for its pixels; any other layout is not read at all.
    const int row_needs = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? (cols + 7) / 8 : cols;
    if (rows > 0 && (bitmap.pitch <= 0 || bitmap.pitch < row_needs)) return false;
    if (!fits_cell(box, font.width)) return false;
    std::memset(dest, 0, wide_glyph_bytes);
    for (int y = 0; y < rows; ++y) {
        const unsigned char* line = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
        for (int x = 0; x < cols; ++x) {
            const bool set = bitmap.pixel_mode == FT_PIXEL_MODE_MONO
                                 ? (line[x / 8] >> (7 - x % 8) & 1) != 0
                             : bitmap.pixel_mode == FT_PIXEL_MODE_GRAY ? line[x] >= 128
                                                                       : false;
            if (set) set_glyph_pixel(dest, font.width, box, x, y);
        }
    }
    return true;
}

// A CP932 character that the user's font lacks is drawn from the embedded font, so that a file
// shows whole; a code that is no character gets the missing-glyph box.
std::uint16_t read_from(user_font& font, std::uint16_t cx, std::uint8_t* dest,
                        glyph_reader embedded) {
    const std::size_t bytes = font.width == wide_cell_width ? wide_glyph_bytes : narrow_glyph_bytes;
    if (const auto it = font.glyphs.find(cx); it != font.glyphs.end()) {
        std::memcpy(dest, it->second.data(), bytes);
        return 0;
    }
    if (font.absent.find(cx) == font.absent.end()) {
        std::array<std::uint8_t, wide_glyph_bytes> glyph{};
        if (render(font, cx, glyph.data())) {
            font.glyphs.emplace(cx, glyph);
            std::memcpy(dest, glyph.data(), bytes);
            return 0;
        }
        font.absent.emplace(cx, true);
    }
    return embedded(cx, dest);
}

std::uint16_t read_user_double_byte(std::uint16_t cx, std::uint8_t* dest) {
    return read_from(double_byte_font, cx, dest, read_embedded_double_byte);
}

std::uint16_t read_user_single_byte(std::uint16_t cx, std::uint8_t* dest) {
    if (cx > 0xFF) {
        fill_missing_glyph(static_cast<std::uint16_t>(cx & 0xFF), dest);
        return 1;
    }
    return read_from(single_byte_font, cx, dest, read_embedded_single_byte);
}

// Starts FreeType, once; false with the reason if it can't start.
bool start_library(std::string& error) {
    if (library != nullptr) return true;
    FT_Library started = nullptr;
    if (FT_New_Library(&counted_memory, &started) != 0) {
        error = "the font library can't start";
        return false;
    }
    library.reset(started);
    FT_Add_Default_Modules(started);
    FT_Set_Default_Properties(started);
    return true;
}

// Why the face's glyphs can't serve a cell cell_pixels wide, from its first 64 glyphs standing
// on a baseline ascent rows down, or "" when they fit.
std::string glyph_misfit(FT_Face face, int ascent, int cell_pixels) {
    // The width a bitmap font states is an average; its glyphs say how wide they really are.
    FT_UInt index = 0;
    for (FT_ULong c = FT_Get_First_Char(face, &index), n = 0; index != 0 && n < 64;
         c = FT_Get_Next_Char(face, c, &index), ++n) {
        if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_MONOCHROME) != 0) continue;
        const int right = face->glyph->bitmap_left + static_cast<int>(face->glyph->bitmap.width);
        const int advance = static_cast<int>(face->glyph->advance.x >> 6);
        const int width = right > advance ? right : advance;
        if (width > cell_pixels) {
            return "its glyphs are " + std::to_string(width) + " pixels wide; the cell is " +
                   std::to_string(cell_pixels);
        }
        // A box that the cell can't hold would be refused glyph by glyph (render), silently.
        const glyph_box box = place_glyph(ascent, face->glyph->bitmap_left, face->glyph->bitmap_top,
                                          static_cast<int>(face->glyph->bitmap.width),
                                          static_cast<int>(face->glyph->bitmap.rows));
        if (!fits_cell(box, cell_pixels)) {
            return "its glyph " + std::to_string(c) + " falls outside the " +
                   std::to_string(cell_pixels) + " x " + std::to_string(cell_height) + " cell";
        }
    }
    return "";
}

// Why the face is no bitmap font of a size and character map ruvel can use, or "": its
// charset's registry and encoding then in registry and encoding.
std::string bitmap_misfit(FT_Face face, const char*& registry, const char*& encoding) {
    if (FT_IS_SCALABLE(face) || face->num_fixed_sizes < 1 ||
        FT_Get_BDF_Charset_ID(face, &encoding, &registry) != 0) {
        return "not a bitmap font (BDF, PCF or gzip-compressed PCF)";
    }
    if (FT_Select_Size(face, 0) != 0 || face->num_charmaps < 1 ||
        FT_Set_Charmap(face, face->charmaps[0]) != 0) {
        return "its sizes or character map can't be read";
    }
    return "";
}

// The line for a charset that ruvel doesn't know, with the ones it does for that kind.
std::string unknown_charset(const char* registry, const char* encoding, bool double_byte) {
    return std::string("its charset ") + (registry ? registry : "") + "-" +
           (encoding ? encoding : "") + " is not one ruvel knows (" +
           (double_byte ? "JIS X 0208, JIS X 0213 plane 1, ISO 10646"
                        : "JIS X 0201, ISO 8859-1, ISO 10646") +
           ")";
}

// Opens path as the font for one kind; false with the reason if it can't serve.
bool open_font(const std::string& path, bool double_byte, user_font& font, std::string& error) {
    if (!start_library(error)) return false;
    heap.refused = false;
    // Read once, whole and bounded, and judged by its boxes before FreeType decodes a glyph:
    // FreeType keeps every BDF bitmap it reads, and seeks in a gzip stream by inflating again.
    const int cell_pixels = double_byte ? wide_cell_width : cell_width;
    std::vector<unsigned char> data;
    if (!read_font_data(path, data, error) || !bdf_boxes_fit(data, cell_pixels, error)) {
        return false;
    }
    FT_Face opened_face = nullptr;
    const FT_Error opened = FT_New_Memory_Face(library.get(), data.data(),
                                               static_cast<FT_Long>(data.size()), 0, &opened_face);
    const std::string too_big =
        "reading it takes more than the " + library_limit_text + " the font library may use";
    if (opened != 0) {
        error =
            heap.refused ? too_big : "not a font ruvel can read (BDF, PCF or gzip-compressed PCF)";
        return false;
    }
    face_owner owned(opened_face);
    FT_Face face = opened_face;
    auto refuse = [&](const std::string& why) {
        owned.reset();  // before its data
        error = heap.refused ? too_big : why;
        return false;
    };
    const char* encoding = nullptr;
    const char* registry = nullptr;
    if (const std::string why = bitmap_misfit(face, registry, encoding); !why.empty()) {
        return refuse(why);
    }
    const int height = face->available_sizes[0].height;
    if (height > cell_height || height <= 0) {
        return refuse("its glyphs are " + std::to_string(height) + " pixels high; the cell is " +
                      std::to_string(cell_height));
    }
    const long ascender = face->size->metrics.ascender >> 6;
    const int ascent =
        ascender > 0 && ascender <= cell_height ? static_cast<int>(ascender) : height;
    if (const std::string why = glyph_misfit(face, ascent, cell_pixels); !why.empty()) {
        return refuse(why);
    }
    if (heap.refused) return refuse(too_big);
    const charset kind = charset_of(upper(registry), upper(encoding), double_byte);
    if (kind == charset::unknown) return refuse(unknown_charset(registry, encoding, double_byte));
    font.face.reset();
    font.data = std::move(data);  // the vector's buffer, which the face reads, doesn't move
    font.face = std::move(owned);
    font.kind = kind;
    font.width = cell_pixels;
    font.ascent = ascent;
    return true;
}

}  // namespace

bool check_font_file(const std::string& path, bool double_byte,
                     const std::vector<std::uint16_t>& codes,
                     std::vector<std::array<std::uint8_t, wide_glyph_bytes>>& glyphs,
                     std::string& error) {
    user_font font;
    if (!open_font(path, double_byte, font, error)) return false;
    glyphs.assign(codes.size(), {});
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (!render(font, codes[i], glyphs[i].data()))
            fill_missing_glyph(codes[i], glyphs[i].data());
    }
    return true;
}

chosen_fonts load_user_fonts(const std::string& double_byte_path,
                             const std::string& single_byte_path) {
    chosen_fonts chosen;
    std::string error;
    if (!double_byte_path.empty()) {
        if (open_font(double_byte_path, true, double_byte_font, error)) {
            register_glyph_reader(glyph_kind::double_byte, wide_cell_width, cell_height,
                                  read_user_double_byte);
        } else {
            print_message("RUVEL_FONT_DBCS: " + double_byte_path + ": " + error +
                          "; the embedded font is used");
        }
    }
    if (single_byte_path == "ascii") {
        use_embedded_ascii_font(true);
        chosen.single_byte_ascii = true;
    } else if (!single_byte_path.empty()) {
        if (open_font(single_byte_path, false, single_byte_font, error)) {
            register_glyph_reader(glyph_kind::single_byte, cell_width, cell_height,
                                  read_user_single_byte);
            chosen.single_byte_ascii = single_byte_font.kind != charset::single_byte;
        } else {
            print_message("RUVEL_FONT_SBCS: " + single_byte_path + ": " + error +
                          "; the embedded font is used");
        }
    }
    return chosen;
}
