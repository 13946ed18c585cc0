// The RUVEL_* settings: the values ruvel takes, and the ones it refuses before anything is
// drawn, read or written.
#include "platform/portable/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_binary.h"

namespace {

namespace fs = std::filesystem;

// Sets one variable for the life of the object, with every other cleared variable unset.
struct one_variable {
    // The old variables are cleared before the new one is set; the other way round, the clearing
    // could take away the value just given. An empty value still sets the variable, to an empty
    // string, which is not the same as leaving it unset.
    one_variable(const char* name, const char* value) {
        clear_variables();
        ::setenv(name, value, 1);
    }
    // Clears and doesn't restore: a value the test program was started with doesn't come back. The
    // environment belongs to the whole process, so two of these objects can't usefully live at
    // once, as the second clears what the first set.
    ~one_variable() { clear_variables(); }
};

// Compares channel by channel. This form of std::equal takes its length from a alone, so b must be
// at least as long.
bool same_palette(const color_palette& a, const color_palette& b) {
    return std::equal(a.begin(), a.end(), b.begin(), [](const rgb_color& x, const rgb_color& y) {
        return x.r == y.r && x.g == y.g && x.b == y.b;
    });
}

// Each row sets one variable and then checks the display, the scale, the palette and the four
// string settings, so a value that lands in the wrong field fails as surely as one that is
// misread.
TEST(settings, accepted_values_are_read_as_they_say) {
    // The machine's four greys, 0 dark to 3 light, evenly between: without RUVEL_PALETTE.
    const color_palette greys = {
        {{0x00, 0x00, 0x00}, {0x55, 0x55, 0x55}, {0xAA, 0xAA, 0xAA}, {0xFF, 0xFF, 0xFF}}};
    // The channels of each colour differ, so swapped channels show: #012345 must give r 0x01, g
    // 0x23, b 0x45. The text in the table mixes upper and lower case digits, and both must read
    // alike.
    const color_palette custom = {
        {{0x01, 0x23, 0x45}, {0x67, 0x89, 0xAB}, {0xCD, 0xEF, 0xAB}, {0xFF, 0x00, 0x7F}}};
    // The member defaults are what a row expects of the settings it leaves out. Rows are filled by
    // position, so a row that gives a scale must give the display before it.
    struct accepted {
        const char* name;
        const char* value;
        display_mode display = display_mode::automatic;
        int scale = 1;
        // Without a value the greys are expected, through value_or below.
        std::optional<color_palette> palette = std::nullopt;
        std::string path = "";  // what the string setting of that name becomes
    };
    const accepted cases[] = {
        {"RUVEL_DISPLAY", "auto", display_mode::automatic},
        {"RUVEL_DISPLAY", "sixel", display_mode::sixel},
        {"RUVEL_DISPLAY", "kitty", display_mode::kitty},
        {"RUVEL_DISPLAY", "text", display_mode::text},
        {"RUVEL_DISPLAY", "none", display_mode::none},
        {"RUVEL_DISPLAY", "SIXEL", display_mode::sixel},  // any case, as every choice
        {"RUVEL_DISPLAY", "Kitty", display_mode::kitty},
        {"RUVEL_DISPLAY", "", display_mode::automatic},  // empty keeps the default
        {"RUVEL_SCALE", "1", display_mode::automatic, 1},
        {"RUVEL_SCALE", "2", display_mode::automatic, 2},
        {"RUVEL_SCALE", "4", display_mode::automatic, 4},
        {"RUVEL_SCALE", "", display_mode::automatic, 1},
        {"RUVEL_PALETTE", "#012345,#6789ab,#CDEFAB,#ff007F", display_mode::automatic, 1, custom},
        {"RUVEL_PALETTE", "", display_mode::automatic, 1, greys},
        {"RUVEL_VRAM", "/some/vram", display_mode::automatic, 1, std::nullopt, "/some/vram"},
        {"RUVEL_SNAPSHOT", "pages", display_mode::automatic, 1, std::nullopt, "pages"},
        {"RUVEL_FONT_DBCS", "k.pcf.gz", display_mode::automatic, 1, std::nullopt, "k.pcf.gz"},
        {"RUVEL_FONT_SBCS", "ascii", display_mode::automatic, 1, std::nullopt, "ascii"},
    };
    for (const accepted& c : cases) {
        // Needs a name: an unnamed temporary would be destroyed at the end of this statement, and
        // the variable cleared before read_settings looks for it.
        const one_variable set(c.name, c.value);
        // A new object for each row, so that nothing read for the row before can pass for a
        // default.
        settings got;
        std::string error;
        ASSERT_TRUE(read_settings(got, error)) << c.name << "=" << c.value << ": " << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(got.display, c.display) << c.name << "=" << c.value;
        EXPECT_EQ(got.scale, c.scale) << c.name << "=" << c.value;
        EXPECT_TRUE(same_palette(got.palette, c.palette.value_or(greys)))
            << c.name << "=" << c.value;
        const std::string name = c.name;
        // The pointers lead into got, so this table can't outlive the row.
        const std::pair<const char*, const std::string*> strings[] = {
            {"RUVEL_VRAM", &got.vram_path},
            {"RUVEL_SNAPSHOT", &got.page_image_dir},
            {"RUVEL_FONT_DBCS", &got.font_dbcs},
            {"RUVEL_FONT_SBCS", &got.font_sbcs}};
        for (const auto& [variable, value] : strings) {
            // For RUVEL_VRAM, vram_path must be "/some/vram" and the other three empty; for
            // RUVEL_SCALE no name matches and all four must be empty. name is a std::string, so
            // the text is compared and not the pointers.
            EXPECT_EQ(*value, name == variable ? c.path : "") << variable;
        }
    }
}

// Besides the values, this checks whether a choice was made at all. shift_jis gives the same text
// options as an empty value, but only shift_jis sets encoding_given.
TEST(settings, how_the_file_is_read_is_set_one_setting_at_a_time) {
    struct accepted {
        const char* name;
        const char* value;
        text_options text;
        bool encoding_given, line_ends_given;
    };
    // What is expected where a value is empty or asks for what the machine does anyway: shift_jis,
    // crlf, off.
    const text_options machine;
    const accepted cases[] = {
        {"RUVEL_ENCODING", "utf-8", {text_encoding::utf8, false, false}, true, false},
        {"RUVEL_ENCODING", "UTF8", {text_encoding::utf8, false, false}, true, false},
        {"RUVEL_ENCODING", "euc-jp", {text_encoding::euc_jp, false, false}, true, false},
        {"RUVEL_ENCODING", "EUCJP", {text_encoding::euc_jp, false, false}, true, false},
        {"RUVEL_ENCODING", "shift_jis", machine, true, false},
        {"RUVEL_ENCODING", "sjis", machine, true, false},
        {"RUVEL_ENCODING", "cp932", machine, true, false},
        {"RUVEL_ENCODING", "", machine, false, false},
        {"RUVEL_LINE_ENDS", "lf", {text_encoding::shift_jis, true, false}, false, true},
        {"RUVEL_LINE_ENDS", "crlf", machine, false, true},
        {"RUVEL_LINE_ENDS", "", machine, false, false},
        {"RUVEL_TABS", "8", {text_encoding::shift_jis, false, true}, false, false},
        {"RUVEL_TABS", "off", machine, false, false},
    };
    for (const accepted& c : cases) {
        const one_variable set(c.name, c.value);
        settings got;
        std::string error;
        ASSERT_TRUE(read_settings(got, error)) << c.name << "=" << c.value << ": " << error;
        EXPECT_EQ(got.text.encoding, c.text.encoding) << c.name << "=" << c.value;
        EXPECT_EQ(got.text.lf_line_ends, c.text.lf_line_ends) << c.name << "=" << c.value;
        EXPECT_EQ(got.text.expand_tabs, c.text.expand_tabs) << c.name << "=" << c.value;
        EXPECT_EQ(got.encoding_given, c.encoding_given) << c.name << "=" << c.value;
        EXPECT_EQ(got.line_ends_given, c.line_ends_given) << c.name << "=" << c.value;
        EXPECT_EQ(filters(got.text), filters(c.text)) << "the machine's reading is no filter";
    }
}

TEST(settings, another_source_is_read_by_the_same_rules_and_the_environment_is_not) {
    // The page's choices: read from its own values, as the variables of those names would be.
    const one_variable set("RUVEL_SCALE", "3");
    const std::pair<const char*, const char*> page[] = {
        {"RUVEL_ENCODING", "EUC-JP"}, {"RUVEL_TABS", "8"}, {"RUVEL_LINE_ENDS", ""}};
    // Answers as getenv does: nullptr for a name that isn't listed, and the empty string for
    // RUVEL_LINE_ENDS, which is listed but empty.
    const auto values = [&](const char* name) -> const char* {
        for (const auto& [n, v] : page) {
            if (std::string(name) == n) return v;
        }
        return nullptr;
    };
    settings got;
    std::string error;
    ASSERT_TRUE(read_settings(values, got, error)) << error;
    EXPECT_EQ(got.scale, 1) << "RUVEL_SCALE of the environment read";
    EXPECT_EQ(got.text.encoding, text_encoding::euc_jp);
    EXPECT_TRUE(got.encoding_given);
    EXPECT_TRUE(got.text.expand_tabs);
    EXPECT_FALSE(got.line_ends_given) << "an empty choice is no choice";
    // Makes a lookup that knows RUVEL_SCALE alone. The inner lambda copies value, since the
    // parameter is gone by the time the lookup is called.
    const auto scale = [](const char* value) {
        return [value](const char* name) {
            return std::string(name) == "RUVEL_SCALE" ? value : nullptr;
        };
    };
    EXPECT_FALSE(read_settings(scale("100000"), got, error));
    EXPECT_EQ(error, "RUVEL_SCALE: '100000' is not a whole number from 1 to 4");
    // got still holds the result of the read above, so this shows that a refused value leaves the
    // earlier scale in place.
    EXPECT_EQ(got.scale, 1);
}

// A file that can't be opened gives an empty string, as an empty file does. The callers expect
// contents that aren't empty, so a file that has vanished still fails their checks.
std::string read_all(const std::string& path) {
    std::string out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

TEST(settings, refused_values_give_one_line_and_status_2_with_nothing_touched) {
    temp_dir dir, images;
    // A video memory file of a size that is taken, filled with a byte other than zero so that
    // clearing it would show as well as drawing on it.
    const std::string vram = dir.file("vram", std::string(65536, '\x55'));
    const std::string odd = dir.file("odd", "not video memory");
    const std::string text = dir.file("t.txt", "text\r\n");
    const std::string six = dir.file("six", "six b\n");
    fs::create_directory(dir.path + "/folder");
    // The link's target is never made here; the last check of the test relies on that.
    fs::create_symlink(dir.path + "/nowhere", dir.path + "/dangling");
    struct refused {
        std::string name, value, mentions;
    };
    const refused cases[] = {
        {"RUVEL_DISPLAY", "fancy", "'fancy' is not one of auto, sixel, kitty, text, none"},
        {"RUVEL_DISPLAY", "graphics", "graphics"},
        {"RUVEL_PALETTE", "#000000,#111111", "#000000,#111111"},
        {"RUVEL_PALETTE", "red,green,blue,white", "red,green"},
        {"RUVEL_PALETTE", "#00000g,#111111,#222222,#333333", "#00000g"},
        {"RUVEL_PALETTE", "#000000,#111111,#222222,#333333,#444444", "#444444"},
        {"RUVEL_PALETTE", "#000000,#111111,#222222,#333333 dark", "dark"},
        {"RUVEL_SCALE", "0", "'0'"},
        {"RUVEL_SCALE", "5", "'5'"},
        {"RUVEL_SCALE", "2x", "'2x'"},
        {"RUVEL_VRAM", odd, "16 bytes"},
        {"RUVEL_VRAM", six, "6 bytes"},
        {"RUVEL_VRAM", dir.path + "/dangling", "a symbolic link to a file that doesn't exist"},
        {"RUVEL_VRAM", dir.path + "/folder", "directory"},
        {"RUVEL_VRAM", dir.path + "/no/such/dir/vram", "No such file"},
        {"RUVEL_SNAPSHOT", dir.path + "/missing", "No such file"},
        {"RUVEL_SNAPSHOT", text, "not a directory"},
        {"RUVEL_ENCODING", "latin1",
         "'latin1' is not one of utf-8, euc-jp, utf-16, utf-16le, utf-16be, shift_jis, auto"},
        {"RUVEL_ENCODING", "utf-32", "'utf-32'"},
        {"RUVEL_LINE_ENDS", "cr", "'cr' is not one of lf, crlf"},
        {"RUVEL_TABS", "4", "'4' is not one of 8, off"},
        {"RUVEL_TABS", "yes", "'yes'"},
    };
    for (const refused& c : cases) {
        // Without a file the bad setting must still be what is reported, ahead of the missing
        // argument.
        for (bool with_file : {true, false}) {
            run_options opts;
            if (with_file) opts.args = {text};
            opts.env = {{c.name, c.value}};
            // The settings that are good take effect only after every one is checked.
            if (c.name != "RUVEL_VRAM") opts.env.emplace_back("RUVEL_VRAM", vram);
            // The variable under test is left out here, so its bad value isn't joined by a good
            // one of the same name.
            if (c.name != "RUVEL_SNAPSHOT") opts.env.emplace_back("RUVEL_SNAPSHOT", images.path);
            opts.keys.assign(
                1, 'k');  // not = "k": g++ 12 warns falsely of an overlap there (-Wrestrict)
            // With the file given, a run that wrongly went on would take the waiting key and end
            // with its code, 107 for k, instead of 2.
            const run_result r = run_ruvel(opts);
            EXPECT_EQ(r.status, 2) << c.name << "=" << c.value;
            EXPECT_EQ(r.out, "") << "not even the usage line";
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            // rfind from position 0 can match only at the start, so the line must begin with the
            // program's and the variable's names.
            EXPECT_EQ(r.err.rfind("ruvel: " + c.name + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
            // EXPECT_TRUE on the comparison keeps a failure from printing 65,536 bytes twice.
            EXPECT_TRUE(read_all(vram) == std::string(65536, '\x55'))
                << c.name << ": nothing drawn";
            EXPECT_TRUE(fs::is_empty(images.path)) << c.name << ": no page image";
        }
    }
    // The files refused for their size must be neither padded nor cut.
    EXPECT_EQ(dir.read("odd"), "not video memory");
    EXPECT_EQ(read_all(text), "text\r\n");
    EXPECT_EQ(dir.read("six"), "six b\n");
    EXPECT_FALSE(fs::exists(dir.path + "/no"));
    // Opening a dangling link in a mode that creates files would make its target, so the target's
    // absence shows that the link wasn't followed that way.
    EXPECT_FALSE(fs::exists(dir.path + "/nowhere"));
}

}  // namespace
