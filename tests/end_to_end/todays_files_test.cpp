// Today's files and the manners of a Unix tool, through the built binary: UTF-8, EUC-JP, LF line
// ends and TABs when asked for, the hint when not, --help and --version, why a file can't be
// opened, a standard output that is no terminal, and page images for scripts.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/bdf_glyph.h"
#include "tests/support/png_read.h"
#include "tests/support/pty_session.h"
#include "tests/support/run_binary.h"
#include "tests/support/within_a_minute.h"

namespace {

namespace fs = std::filesystem;

// The names in dir, sorted as ls sorts them in the C locale.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The pixels of every page image in dir, in the order of their names.
std::vector<std::vector<std::uint8_t>> pages_in(const std::string& dir) {
    std::vector<std::vector<std::uint8_t>> pages;
    for (const std::string& name : names_in(dir)) {
        page_image image;
        EXPECT_TRUE(read_page_image(dir + "/" + name, image)) << name;
        pages.push_back(image.pixels);
    }
    return pages;
}

// Runs a shell command over input, and gives what it writes.
std::string through(const std::string& command, const std::string& input) {
    temp_dir dir;
    const std::string in = dir.file("in", input);
    const std::string out = dir.path + "/out";
    const std::string line = "export LC_ALL=C; (" + command + ") <'" + in + "' >'" + out + "'";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    return dir.read("out");
}

// The page images of a run of file with env, keys paging it to its end: spaces, then the end.
std::vector<std::vector<std::uint8_t>> paged(const std::string& file,
                                             std::vector<std::pair<std::string, std::string>> env) {
    temp_dir images;
    run_options opts;
    opts.args = {file};
    env.emplace_back("RUVEL_DISPLAY", "none");
    env.emplace_back("RUVEL_SNAPSHOT", images.path);
    opts.env = env;
    opts.keys = std::string(20, ' ');
    const run_result r = run_ruvel(opts);
    EXPECT_EQ(r.status, ' ') << r.err;
    return pages_in(images.path);
}

// Japanese text as a file made on Linux has it: LF line ends, TABs after characters of both
// widths, and (in place of MISSING) a character that CP932 lacks. 20 lines: two pages. nec:
// with NEC's row 13 (①), which EUC-JP lacks.
std::string todays_text(const std::string& missing, bool nec = true) {
    std::string text;
    const char* words[] = {"名前", "ls", "カタカナ", "ｶﾀｶﾅ", "漢字かな交じり", nec ? "①②" : "※○",
                           "x"};
    for (int i = 0; i < 20; ++i) {
        text += std::to_string(i) + "\t" + words[i % 7] + "\t" + words[(i + 3) % 7];
        if (i % 4 == 1) text += "\t" + missing + " 2024";
        text += "\tend\n";
    }
    return text;
}

TEST(todays_files, utf8_with_the_settings_pages_as_the_text_converted_by_hand) {
    temp_dir dir;
    // By hand: the stand-in where the character was, then iconv, expand and a CR before each LF.
    const std::string by_hand =
        through("iconv -f UTF-8 -t CP932 | expand | sed 's/$/\\r/'", todays_text("〓"));
    const std::string file = dir.file("notes.txt", todays_text("©"));
    const auto want = paged(dir.file("by_hand.txt", by_hand), {});
    ASSERT_EQ(want.size(), 2u) << "a pause and the end wait";
    const auto got =
        paged(file, {{"RUVEL_ENCODING", "utf-8"}, {"RUVEL_LINE_ENDS", "lf"}, {"RUVEL_TABS", "8"}});
    EXPECT_TRUE(got == want) << "each page as the converted file gives it";
}

TEST(todays_files, euc_jp_with_the_settings_pages_as_the_text_converted_by_hand) {
    temp_dir dir;
    // ¦ is in EUC-JP (JIS X 0212) and not in CP932.
    const std::string by_hand =
        through("iconv -f UTF-8 -t CP932 | expand | sed 's/$/\\r/'", todays_text("〓", false));
    const std::string euc = through("iconv -f UTF-8 -t EUC-JP", todays_text("¦", false));
    ASSERT_NE(euc.find("\x8F"), std::string::npos) << "a JIS X 0212 character";
    const auto want = paged(dir.file("by_hand.txt", by_hand), {});
    const auto got =
        paged(dir.file("notes.euc", euc),
              {{"RUVEL_ENCODING", "euc-jp"}, {"RUVEL_LINE_ENDS", "lf"}, {"RUVEL_TABS", "8"}});
    ASSERT_EQ(want.size(), 2u);
    EXPECT_TRUE(got == want);
}

TEST(todays_files, a_pipe_on_dev_stdin_is_converted_as_a_file_is_and_keys_come_from_the_terminal) {
    const std::string by_hand =
        through("iconv -f UTF-8 -t CP932 | expand | sed 's/$/\\r/'", todays_text("〓"));
    temp_dir hand;
    const auto want = paged(hand.file("by_hand.txt", by_hand), {});
    // The pipe's writer stays until the first page is shown, as a slow program's does; or it has
    // written all and gone before ruvel opens /dev/stdin, which then ends only at its bytes.
    // With the settings, or with auto, which decides on the bytes a pipe has given once it has
    // no more for now, fewer than its 4,096.
    const std::vector<std::pair<std::string, std::string>> settings[] = {
        {{"RUVEL_ENCODING", "utf-8"}, {"RUVEL_LINE_ENDS", "lf"}, {"RUVEL_TABS", "8"}},
        {{"RUVEL_ENCODING", "auto"}}};
    for (const auto& reading : settings)
        for (const bool writer_stays : {true, false}) {
            temp_dir dir, images;
            const std::string fifo = dir.path + "/pipe";
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            pty_options from_pipe;
            from_pipe.stdin_path = fifo;
            std::vector<std::pair<std::string, std::string>> env = {
                {"RUVEL_DISPLAY", "none"}, {"RUVEL_SNAPSHOT", images.path}};
            env.insert(env.end(), reading.begin(), reading.end());
            pty_session run({"/dev/stdin"}, env, from_pipe);
            termios raw{};
            {
                std::ofstream writer(fifo, std::ios::binary);  // opens once the child's stdin does
                writer << todays_text("©") << std::flush;
                if (writer_stays) {
                    ASSERT_TRUE(run.wait_for_raw_mode(raw));
                    within_a_minute([&] { return !fs::is_empty(images.path); });
                }
            }
            ASSERT_TRUE(run.wait_for_raw_mode(raw));
            run.type("  ");
            EXPECT_EQ(run.wait_for_exit(60000), ' ') << (writer_stays ? "writer stays" : "gone");
            EXPECT_TRUE(pages_in(images.path) == want) << reading[0].second;
        }
}

TEST(todays_files, each_setting_alone_and_bad_values_refused) {
    temp_dir dir;
    const std::string sjis_lf = dir.file("lf.txt", "\x82\xA0\tb\nc\n");
    const auto want = paged(dir.file("crlf.txt", "\x82\xA0      b\r\nc\r\n"), {});
    EXPECT_TRUE(paged(sjis_lf, {{"RUVEL_LINE_ENDS", "lf"}, {"RUVEL_TABS", "8"}}) == want);
    EXPECT_FALSE(paged(sjis_lf, {{"RUVEL_LINE_ENDS", "lf"}}) == want) << "the TAB dropped";
    EXPECT_FALSE(paged(sjis_lf, {{"RUVEL_TABS", "8"}}) == want) << "a staircase";
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"RUVEL_ENCODING", "latin1"}, {"RUVEL_LINE_ENDS", "cr"}, {"RUVEL_TABS", "4"}}) {
        temp_dir images;
        run_options opts;
        opts.args = {sjis_lf};
        opts.env = {{name, value}, {"RUVEL_SNAPSHOT", images.path}};
        const run_result r = run_ruvel(opts);
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("ruvel: " + name + ": '" + value + "'", 0), 0u) << r.err;
        EXPECT_TRUE(fs::is_empty(images.path)) << name << ": nothing written";
    }
}

run_result viewed(const std::string& file, std::vector<std::pair<std::string, std::string>> env,
                  const std::string& keys = std::string(20, ' ')) {
    run_options opts;
    opts.args = {file};
    env.emplace_back("RUVEL_DISPLAY", "none");
    opts.env = env;
    opts.keys = keys;
    return run_ruvel(opts);
}

TEST(todays_files, the_hint_names_the_settings_for_utf8_and_is_silent_for_shift_jis) {
    temp_dir dir;
    const std::string notes = dir.file("notes.txt", todays_text("©"));
    const run_result r = viewed(notes, {});
    EXPECT_EQ(r.status, ' ');
    EXPECT_EQ(r.out, "") << "no hint on standard output";
    const std::string hint = "ruvel: " + notes +
                             " looks like UTF-8 with LF line ends and TABs; to see it as text: "
                             "RUVEL_ENCODING=utf-8 RUVEL_LINE_ENDS=lf RUVEL_TABS=8 ruvel " +
                             notes + "\n";
    EXPECT_EQ(r.err, hint + hint) << "as the first bytes are read, and after the run";
    // The settings it names silence it, and so does any encoding asked for.
    EXPECT_EQ(viewed(notes, {{"RUVEL_ENCODING", "utf-8"}}).err, "");
    EXPECT_EQ(viewed(notes, {{"RUVEL_ENCODING", "shift_jis"}}).err, "");
    // A name a shell would split is quoted in the command.
    const std::string spaced = dir.file("my notes.txt", "あ\r\n");
    const std::string spaced_hint = "ruvel: " + spaced +
                                    " looks like UTF-8; to see it as text: "
                                    "RUVEL_ENCODING=utf-8 ruvel '" +
                                    spaced + "'\n";
    EXPECT_EQ(viewed(spaced, {}).err, spaced_hint + spaced_hint);

    // Shift JIS text of every kind, CR LF: never a word. Each lead byte's characters in a file,
    // and prose of kana, kanji, half-width katakana and symbols.
    std::vector<std::string> shift_jis;
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead >= 0xA0 && lead < 0xE0) continue;
        std::string row;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail == 0x7F) continue;
            row += static_cast<char>(lead);
            row += static_cast<char>(trail);
            if (trail % 32 == 0) row += "\r\n";
        }
        shift_jis.push_back(row + "\r\n");
    }
    shift_jis.push_back(through("iconv -f UTF-8 -t CP932",
                                "日本語のテキスト、ｶﾀｶﾅ・ひらがな・漢字。①（ＡＢＣ）\r\n"
                                "ﾃｽﾄ ｱｲｳｴｵ 〒１２３ ※ ÷ × ☆★ ━━ ┃\r\n"));
    int alarms = 0;
    for (std::size_t i = 0; i < shift_jis.size(); ++i) {
        const run_result quiet = viewed(dir.file("sjis.txt", shift_jis[i]), {});
        alarms += quiet.err != "";
        EXPECT_EQ(quiet.err, "") << "file " << i;
    }
    EXPECT_EQ(alarms, 0);

    // Shift JIS with LF line ends: the line-end setting alone.
    const std::string lf = dir.file("lf.txt", through("iconv -f UTF-8 -t CP932", "日本\n語\n"));
    const std::string lf_hint = "ruvel: " + lf +
                                " looks like Shift JIS with LF line ends; to see it as "
                                "text: RUVEL_LINE_ENDS=lf ruvel " +
                                lf + "\n";
    EXPECT_EQ(viewed(lf, {}).err, lf_hint + lf_hint);
    EXPECT_EQ(viewed(lf, {{"RUVEL_LINE_ENDS", "lf"}}).err, "");
    EXPECT_EQ(viewed(lf, {{"RUVEL_ENCODING", "shift_jis"}}).err, "");
}

// A file of the table below: its bytes, what the hint says of it (nothing for "") with the
// settings it names, and the CP932 text with CR LF line ends that those settings must show
// (nothing: the file as it is, with no setting).
struct kind_of_file {
    std::string name, bytes, what;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string by_hand;
};

// Bytes that no text holds, the same every run: a linear congruential generator's high bytes.
std::string random_bytes(std::size_t n) {
    std::string out;
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        out += static_cast<char>(x >> 24);
    }
    return out;
}

std::vector<kind_of_file> kinds_of_files() {
    // By hand: the stand-in where the character was, then iconv, expand and a CR before each LF.
    const std::string by_hand =
        through("iconv -f UTF-8 -t CP932 | expand | sed 's/$/\\r/'", todays_text("〓"));
    const std::string by_hand_euc =
        through("iconv -f UTF-8 -t CP932 | expand | sed 's/$/\\r/'", todays_text("〓", false));
    const std::string text = todays_text("©");
    const std::string all = "RUVEL_LINE_ENDS=lf RUVEL_TABS=8";
    const std::vector<std::pair<std::string, std::string>> lf_tabs = {{"RUVEL_LINE_ENDS", "lf"},
                                                                      {"RUVEL_TABS", "8"}};
    auto with = [&lf_tabs](const std::string& encoding) {
        auto settings = lf_tabs;
        settings.emplace_back("RUVEL_ENCODING", encoding);
        return settings;
    };
    std::string binary =
        "\x7f"
        "ELF\x02\x01\x01";
    binary += std::string(9, '\0') + "\x03\0>\0\x01\0\0\0\xe0\x61\0\0\0\0\0\0@\0\0\0\n\0\x90\xff";
    for (int i = 0; i < 64; ++i) binary += "\x48\x89\xe5\n\0\0\x0f\x1f\x44\xc3";
    return {
        {"UTF-8 with LF and TABs", text, "UTF-8 with LF line ends and TABs", with("utf-8"),
         by_hand},
        {"EUC-JP", through("iconv -f UTF-8 -t EUC-JP", todays_text("¦", false)),
         "EUC-JP with LF line ends and TABs", with("euc-jp"), by_hand_euc},
        {"UTF-16LE with a BOM", "\xFF\xFE" + through("iconv -f UTF-8 -t UTF-16LE", text),
         "UTF-16LE (with a BOM) with LF line ends and TABs", with("utf-16"), by_hand},
        {"UTF-16BE with a BOM", "\xFE\xFF" + through("iconv -f UTF-8 -t UTF-16BE", text),
         "UTF-16BE (with a BOM) with LF line ends and TABs", with("utf-16"), by_hand},
        {"UTF-16LE without a BOM", through("iconv -f UTF-8 -t UTF-16LE", text),
         "UTF-16LE with LF line ends and TABs", with("utf-16le"), by_hand},
        {"UTF-16BE without a BOM", through("iconv -f UTF-8 -t UTF-16BE", text),
         "UTF-16BE with LF line ends and TABs", with("utf-16be"), by_hand},
        {"Shift JIS with LF", through("iconv -f UTF-8 -t CP932", todays_text("〓")),
         "Shift JIS with LF line ends and TABs", lf_tabs, by_hand},
        {"Shift JIS with CR LF", by_hand, "", {}, ""},
        {"a binary", binary, "", {}, ""},
        {"random bytes", random_bytes(8192), "", {}, ""},
        {"an empty file", "", "", {}, ""},
    };
}

TEST(todays_files, the_hint_names_each_kind_of_file_and_its_settings_show_it_as_text) {
    for (const kind_of_file& k : kinds_of_files()) {
        temp_dir dir;
        const std::string file = dir.file("f.txt", k.bytes);
        const run_result r = viewed(file, {});
        EXPECT_EQ(r.status, ' ') << k.name;
        if (k.what.empty()) {
            EXPECT_EQ(r.err, "") << k.name;
            continue;
        }
        std::string words;
        for (const char* name : {"RUVEL_ENCODING", "RUVEL_LINE_ENDS", "RUVEL_TABS"}) {
            for (const auto& [setting, value] : k.settings) {
                if (setting == name) words += setting + "=" + value + " ";
            }
        }
        const std::string hint = "ruvel: " + file + " looks like " + k.what +
                                 "; to see it as text: " + words + "ruvel " + file + "\n";
        EXPECT_EQ(r.err, hint + hint) << k.name << ": as the first bytes are read, and after";
        const auto want = paged(dir.file("by_hand.txt", k.by_hand), {});
        ASSERT_EQ(want.size(), 2u) << "a pause and the end wait";
        EXPECT_TRUE(paged(file, k.settings) == want) << k.name << ": the hint's settings";
    }
    // The whole of a real program says nothing either.
    EXPECT_EQ(viewed("/bin/ls", {}, std::string(200, ' ')).err, "");
}

TEST(todays_files, auto_reads_each_kind_of_file_as_its_hint_would_and_the_machines_as_they_are) {
    for (const kind_of_file& k : kinds_of_files()) {
        temp_dir dir;
        const std::string file = dir.file("f.txt", k.bytes);
        const auto want =
            k.what.empty() ? paged(file, {}) : paged(dir.file("h.txt", k.by_hand), {});
        EXPECT_TRUE(paged(file, {{"RUVEL_ENCODING", "auto"}}) == want) << k.name;
        EXPECT_EQ(viewed(file, {{"RUVEL_ENCODING", "auto"}}).err, "") << k.name << ": no hint";
    }
    // A setting given beside it wins: the TABs stay dropped, as the machine dropped them.
    temp_dir dir;
    const std::string notes = dir.file("notes.txt", todays_text("©"));
    EXPECT_TRUE(paged(notes, {{"RUVEL_ENCODING", "auto"}, {"RUVEL_TABS", "off"}}) ==
                paged(notes, {{"RUVEL_ENCODING", "utf-8"}, {"RUVEL_LINE_ENDS", "lf"}}));
    // What it decides on is the start of the file: UTF-8 after the first 4,096 bytes of ASCII
    // is not seen, and the file is read as Shift JIS with LF line ends.
    const std::string late = std::string(4095, 'a') + "\n" + todays_text("©");
    const std::string late_file = dir.file("late.txt", late);
    EXPECT_TRUE(paged(late_file, {{"RUVEL_ENCODING", "auto"}}) ==
                paged(late_file, {{"RUVEL_LINE_ENDS", "lf"}, {"RUVEL_TABS", "8"}}));
}

TEST(todays_files, the_hint_comes_before_the_first_key_is_read) {
    temp_dir dir;
    const std::string notes = dir.file("notes.txt", todays_text("©"));
    pty_session run({notes}, {{"RUVEL_DISPLAY", "none"}});
    termios raw{};
    ASSERT_TRUE(run.wait_for_raw_mode(raw));
    EXPECT_GE(run.wait_for_output("looks like UTF-8 with LF line ends and TABs"), 0)
        << "on standard error, while the first page waits for its key: " << run.output();
    run.type("  ");
    EXPECT_EQ(run.wait_for_exit(60000), ' ');
}

TEST(todays_files,
     a_backslash_and_a_tilde_of_today_are_the_ascii_fonts_and_the_yen_sign_the_machines) {
    temp_dir dir;
    const std::vector<std::pair<std::string, std::string>> utf8 = {{"RUVEL_ENCODING", "utf-8"}};
    const std::string machine = dir.file("machine.txt", "a\\b~c\r\n");
    const std::string slashes = dir.file("slashes.txt", "a\\b~c\r\n");
    // The machine's 0x5C and 0x7E, drawn by its JIS X 0201 font, and by the ASCII one.
    const auto yen = paged(machine, {});
    const auto backslash = paged(machine, {{"RUVEL_FONT_SBCS", "ascii"}});
    ASSERT_FALSE(yen == backslash);
    EXPECT_TRUE(paged(slashes, utf8) == backslash) << "read as UTF-8: the ASCII font's glyphs";
    EXPECT_TRUE(paged(slashes, {{"RUVEL_ENCODING", "auto"}}) == yen)
        << "auto, on a file of the machine: the machine's";
    EXPECT_TRUE(paged(dir.file("yen.txt", "a¥b‾c\r\n"), utf8) == yen) << "¥ and ‾: the machine's";
    EXPECT_TRUE(paged(dir.file("e.txt", "a\\b~c\n"), {{"RUVEL_ENCODING", "euc-jp"}}) == backslash);
    EXPECT_TRUE(paged(slashes, {{"RUVEL_ENCODING", "shift_jis"}}) == yen);
    EXPECT_TRUE(paged(slashes, {{"RUVEL_ENCODING", "utf-8"}, {"RUVEL_FONT_SBCS", "ascii"}}) ==
                backslash);
}

TEST(todays_files, cp932s_user_defined_characters_through_iconv_and_back_give_the_same_pages) {
    temp_dir dir;
    const std::string cp932 = "\xF0\x40\xF0\xFC\xF1\x40\xF9\xFC\x88\x9F\r\n\xF5\x9F x\r\n";
    const std::string utf8 = through("iconv -f CP932 -t UTF-8", cp932);
    ASSERT_EQ(utf8.rfind("\uE000", 0), 0u) << "iconv's private use area";
    const auto want = paged(dir.file("cp932.txt", cp932), {});
    EXPECT_TRUE(paged(dir.file("utf8.txt", utf8), {{"RUVEL_ENCODING", "utf-8"}}) == want);
    // EUC-JP's user-defined rows, which glibc's EUC-JP-MS reads as the same private use area.
    const std::string euc = "\xF5\xA1\xF6\xFE\r\n";
    ASSERT_EQ(through("iconv -f EUC-JP-MS -t UTF-8", euc), "\uE000\uE0BB\r\n");
    EXPECT_TRUE(paged(dir.file("euc.txt", euc), {{"RUVEL_ENCODING", "euc-jp"}}) ==
                paged(dir.file("cp932_euc.txt", "\xF0\x40\xF0\xFC\r\n"), {}));
    const std::string utf16 = through("iconv -f UTF-8 -t UTF-16", utf8);
    EXPECT_TRUE(paged(dir.file("utf16.txt", utf16), {{"RUVEL_ENCODING", "utf-16"}}) == want);
}

TEST(todays_files, a_wave_dash_typed_and_in_a_file_give_the_same_code) {
    temp_dir dir;
    // 〜 in a UTF-8 file is drawn as CP932's 0x8160 is.
    EXPECT_TRUE(paged(dir.file("wave.txt", "〜\r\n"), {{"RUVEL_ENCODING", "utf-8"}}) ==
                paged(dir.file("cp932.txt", "\x81\x60\r\n"), {}));
    // Typed at the end wait, its first byte is the exit status: 0x81.
    pty_run run(dir.file("short.txt", "x\r\n"));
    termios raw{};
    ASSERT_TRUE(run.wait_for_raw_mode(raw));
    run.type("〜");
    EXPECT_EQ(run.wait_for_exit(60000), 0x81);
}

TEST(todays_files, help_and_version_as_the_only_argument) {
    run_options help;
    help.args = {"--help"};
    run_result r = run_ruvel(help);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* word : {"ruvel FILE", "Enter", "Ctrl-C", "RUVEL_ENCODING", "RUVEL_LINE_ENDS",
                             "RUVEL_TABS", "RUVEL_SNAPSHOT", "man ruvel"}) {
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
    // GNU's shape: the usage line first, the two options as "      --name  what", then the keys
    // and the settings, no line wider than 79 columns (ASCII: one byte a column).
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Usage: ruvel FILE");
    for (const char* option : {"\n      --help  ", "\n      --version  "}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    EXPECT_LT(r.out.find("\n      --version  "), r.out.find("\nKeys"));
    EXPECT_LT(r.out.find("\nKeys"), r.out.find("RUVEL_"));
    std::size_t start = 0;
    for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = r.out.substr(start, end - start);
        EXPECT_LE(line.size(), 79u) << line;
        for (const char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
    }
    EXPECT_EQ(start, r.out.size()) << "the last line ends with a line feed";
    run_options version;
    version.args = {"--version"};
    r = run_ruvel(version);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("ruvel ") + RUVEL_VERSION + "\n");

    // A file of that name is still viewed, and with another argument --help is a file name.
    temp_dir dir;
    dir.file("--help", "");
    run_options file;
    file.args = {"./--help"};
    file.env = {{"RUVEL_DISPLAY", "none"}};
    file.cwd = dir.path;
    file.keys = "k";
    r = run_ruvel(file);
    EXPECT_EQ(r.status, 'k') << "the end wait of an empty file";
    run_options two;
    two.args = {"--help", "more"};
    two.env = {{"RUVEL_DISPLAY", "none"}};
    two.cwd = dir.path;
    two.keys = "k";
    EXPECT_EQ(run_ruvel(two).status, 'k');
    two.cwd = "/";
    r = run_ruvel(two);
    EXPECT_EQ(r.out, " --help can't open\n") << "the machine's line, as it was";
    EXPECT_EQ(r.status, 19);
}

TEST(todays_files, the_reason_a_file_cant_be_opened_follows_on_standard_error) {
    temp_dir dir;
    const std::string unreadable = dir.file("secret.txt", "x");
    ::chmod(unreadable.c_str(), 0);
    ::chmod(dir.path.c_str(), 0755);
    struct reason {
        std::string name, why;
        std::vector<std::string> wrapper;
    };
    std::vector<std::string> as_nobody;
    if (::geteuid() == 0) {
        // root reads any file: the unreadable one is tried as nobody, where nobody can run
        // the binary at all.
        as_nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        run_options probe;
        probe.args = {"--version"};
        probe.wrapper = as_nobody;
        if (run_ruvel(probe).status != 0) as_nobody.clear();
    }
    const reason cases[] = {
        {dir.path + "/missing.txt", "No such file or directory", {}},
        {dir.path, "Is a directory", {}},
        {unreadable, "Permission denied", as_nobody},
        {dir.path + "/\x1b[2J.txt", "No such file or directory", {}},
    };
    for (const reason& c : cases) {
        if (c.name == unreadable && ::geteuid() == 0 && c.wrapper.empty()) {
            std::fprintf(stderr, "skipped: the unreadable file, as nobody can't run %s\n",
                         RUVEL_BINARY);
            continue;
        }
        run_options opts;
        opts.args = {c.name};
        opts.wrapper = c.wrapper;
        const run_result r = run_ruvel(opts);
        std::string shown = c.name;
        if (const std::size_t esc = shown.find('\x1b'); esc != std::string::npos) {
            EXPECT_EQ(r.out, " " + shown.replace(esc, 1, "?") + " can't open\n");
            shown = c.name;
            shown.replace(esc, 1, "\\x1B");
        } else {
            EXPECT_EQ(r.out, " " + c.name + " can't open\n") << "the machine's line, unchanged";
        }
        EXPECT_EQ(r.status, static_cast<int>(c.name.size() + 13) & 0xFF) << c.name;
        EXPECT_EQ(r.err, "ruvel: " + shown + ": " + c.why + "\n");
    }
}

// Where text is asked for on a dumb terminal, a pipe on standard output gets the pages as plain
// rows, a page a key.
TEST(todays_files, text_asked_for_on_a_pipe_keeps_the_plain_pages_a_key_brings) {
    temp_dir dir;
    std::string text;
    for (int i = 1; i <= 20; ++i) text += "row " + std::to_string(i) + "\r\n";
    const std::string file = dir.file("f.txt", text);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pty_options to_pipe;
    to_pipe.stdout_fd = out[1];
    std::string shown;
    {
        pty_session run({file}, {{"RUVEL_DISPLAY", "text"}, {"TERM", "dumb"}}, to_pipe);
        ::close(out[1]);
        auto read_until = [&](const std::string& text_wanted) {
            pollfd p{out[0], POLLIN, 0};
            while (shown.find(text_wanted) == std::string::npos && ::poll(&p, 1, 60000) > 0) {
                char buf[4096];
                const ssize_t n = ::read(out[0], buf, sizeof buf);
                if (n <= 0) break;
                shown.append(buf, static_cast<std::size_t>(n));
            }
            return shown.find(text_wanted) != std::string::npos;
        };
        EXPECT_TRUE(read_until("row 15\n")) << "the first page, before any key: " << shown;
        EXPECT_EQ(shown.rfind("row 1\nrow 2\n", 0), 0u) << shown;
        EXPECT_EQ(shown.find('\x1b'), std::string::npos) << "no escape sequence";
        run.type(" ");
        EXPECT_TRUE(read_until("row 20\n")) << "the next page at the next key";
        run.type("q");
        EXPECT_EQ(run.wait_for_exit(60000), 'q');
        EXPECT_TRUE(same_settings(run.after(), run.before()));
    }
    ::close(out[0]);
}

// How a run is asked for page images: RUVEL_SNAPSHOT with spaces on a key pipe, or --pages.
enum class asked { by_keys, by_option };

// Runs ruvel paging count pages of short lines into images, and gives the run's result.
run_result page_into(const std::string& images, int count, run_options opts = {},
                     asked how = asked::by_keys) {
    temp_dir dir;
    std::string text;
    for (int i = 0; i < 15 * count; ++i) text += "p\r\n";
    if (how == asked::by_option) {
        opts.args.insert(opts.args.end(), {"--pages", images});
    } else {
        opts.env.emplace_back("RUVEL_DISPLAY", "none");
        opts.env.emplace_back("RUVEL_SNAPSHOT", images);
        opts.keys = std::string(static_cast<std::size_t>(count) + 1, ' ');
    }
    opts.args.push_back(dir.file("f.txt", text));
    return run_ruvel(opts);
}

TEST(page_images, names_sort_in_page_order_past_9999) {
    temp_dir images;
    const run_result r = page_into(images.path, 10001);
    EXPECT_EQ(r.status, ' ') << r.err;
    const std::vector<std::string> names = names_in(images.path);
    ASSERT_EQ(names.size(), 10002u) << "a page a key, and the end wait's";
    for (std::size_t i = 0; i < names.size(); ++i) {
        char want[32];
        std::snprintf(want, sizeof want, "%09zu.png", i + 1);
        ASSERT_EQ(names[i], want) << "sorted by name is sorted by page";
    }
}

TEST(page_images, a_directory_with_an_earlier_runs_images_is_refused) {
    for (const char* earlier : {"000000001.png", "0001.png", "12345678.png"}) {
        temp_dir dir, images;
        std::ofstream(images.path + "/" + earlier) << "earlier";
        const std::string vram = dir.path + "/vram";
        run_options opts;
        opts.env = {{"RUVEL_VRAM", vram}};
        const run_result r = page_into(images.path, 2, opts);
        EXPECT_EQ(r.status, 2) << earlier;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "ruvel: RUVEL_SNAPSHOT: " + images.path +
                             ": holds page images of an earlier run (" + earlier +
                             "); name an empty directory, or remove them\n");
        EXPECT_EQ(names_in(images.path), std::vector<std::string>{earlier}) << "nothing written";
        EXPECT_FALSE(fs::exists(vram)) << "nor the video memory file made";
        std::ifstream in(images.path + "/" + earlier);
        std::string kept;
        in >> kept;
        EXPECT_EQ(kept, "earlier");
    }
    // Other files are no page images.
    temp_dir images;
    std::ofstream(images.path + "/notes.png") << "x";
    std::ofstream(images.path + "/1.png.txt") << "x";
    EXPECT_EQ(page_into(images.path, 1).status, ' ');
}

// The images in dir are pages 1 to n, each whole, and nothing else: n.
std::size_t whole_pages_from_the_first(const std::string& dir) {
    const std::vector<std::string> names = names_in(dir);
    for (std::size_t i = 0; i < names.size(); ++i) {
        char want[32];
        std::snprintf(want, sizeof want, "%09zu.png", i + 1);
        EXPECT_EQ(names[i], want) << "no gap, no temporary file";
        page_image image;
        EXPECT_TRUE(read_page_image(dir + "/" + names[i], image)) << names[i];
    }
    return names.size();
}

TEST(page_images, a_page_that_cant_be_written_ends_the_run_with_status_1) {
    // A directory in the third image's place makes its rename fail, for root too.
    temp_dir dir, images;
    std::string text;
    for (int i = 0; i < 15 * 50; ++i) text += "line\r\n";
    const std::string file = dir.file("f.txt", text);
    fs::create_directory(images.path + "/000000003.png");
    pty_session run({file}, {{"RUVEL_DISPLAY", "none"}, {"RUVEL_SNAPSHOT", images.path}});
    termios raw{};
    ASSERT_TRUE(run.wait_for_raw_mode(raw));
    run.type(std::string(40, ' '));
    EXPECT_EQ(run.wait_for_exit(60000), 1);
    EXPECT_TRUE(same_settings(run.after(), run.before())) << "the terminal given back";
    const std::string& said = run.output();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("RUVEL_SNAPSHOT: "), std::string::npos) << said;
    EXPECT_NE(said.find("000000003.png"), std::string::npos) << said;
    fs::remove(images.path + "/000000003.png");
    EXPECT_EQ(whole_pages_from_the_first(images.path), 2u) << "the pages before it, kept";
}

TEST(page_images, a_full_disk_ends_the_run_with_status_1_naming_the_first_page_missing) {
    // A small file system of its own: a tmpfs of 256 KiB, 64 files of a 4 KiB block each, far
    // more than the writers have in hand at once (they never get more than 16 pages past the
    // lowest page not yet written), so the first page always finds room, however the threads
    // are scheduled. Mounted where the test may (as root, also inside a chroot), else in a mount
    // namespace of its own, whose images are copied out before the namespace goes.
    for (const asked how : {asked::by_keys, asked::by_option}) {
        const std::string label = how == asked::by_keys ? "RUVEL_SNAPSHOT" : "--pages";
        temp_dir images, kept;
        run_result r;
        std::size_t written = 0;
        if (::mount("ruvel-test", images.path.c_str(), "tmpfs", 0, "size=256k") == 0) {
            r = page_into(images.path, 200, {}, how);
            written = whole_pages_from_the_first(images.path);
            ::umount2(images.path.c_str(), MNT_DETACH);
        } else {
            const char* script =
                "mount -t tmpfs -o size=256k ruvel-test \"$1\" || exit 77; dir=$1 kept=$2; shift 2;"
                " \"$@\"; status=$?; cp -p \"$dir\"/* \"$kept\"/ 2>/dev/null; exit $status";
            for (const char* flags : {"-rm", "-m"}) {
                run_options opts;
                opts.wrapper = {"unshare", flags, "sh", "-c", script, "sh", images.path, kept.path};
                r = page_into(images.path, 200, opts, how);
                if (r.status != 77) break;
            }
            if (r.status == 77) GTEST_SKIP() << "no mount namespace to make a small file system in";
            written = whole_pages_from_the_first(kept.path);
        }
        EXPECT_EQ(r.status, 1) << label << ": " << r.err;
        char first_missing[32];
        std::snprintf(first_missing, sizeof first_missing, "%09zu.png", written + 1);
        EXPECT_EQ(r.err, "ruvel: " + label + ": " + images.path + "/" + first_missing +
                             ": No space left on device\n")
            << "the line names the first page missing";
        EXPECT_GE(written, 1u) << label;
        EXPECT_LT(written, 200u) << label;
    }
}

TEST(page_images, when_every_page_fails_the_line_names_the_first) {
    // Past the file-size limit, every page fails, several at once in the threads: whichever
    // fails first, the line names page 1 and its reason, and nothing is left.
    temp_dir dir;
    std::string text;
    for (int i = 0; i < 15 * 40; ++i) {
        for (int word = 0; word < 11; ++word) {
            text += 'w';
            text += std::to_string(i * 11 + word);
            text += ' ';
        }
        text += "\r\n";
    }
    const std::string file = dir.file("f.txt", text);
    for (int run = 0; run < 10; ++run) {
        temp_dir images;
        run_options opts;
        opts.args = {"--pages", images.path, file};
        opts.limits = {{RLIMIT_FSIZE, 512}};
        const run_result r = run_ruvel(opts);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err,
                  "ruvel: --pages: " + images.path +
                      "/000000001.png: larger than the file-size limit (ulimit -f) allows\n");
        EXPECT_TRUE(fs::is_empty(images.path));
    }
}

TEST(page_images, a_second_run_into_a_folder_in_use_is_refused_and_the_first_keeps_every_page) {
    temp_dir dir, images;
    std::string text;
    for (int i = 0; i < 15 * 5; ++i) text += "line " + std::to_string(i) + "\r\n";
    const std::string file = dir.file("f.txt", text);
    // The first run holds the folder while it waits at its first pause.
    pty_session first({file}, {{"RUVEL_DISPLAY", "none"}, {"RUVEL_SNAPSHOT", images.path}});
    termios raw{};
    ASSERT_TRUE(first.wait_for_raw_mode(raw));
    const std::string held =
        images.path + ": in use by another ruvel (process " + std::to_string(first.pid()) + ")\n";
    for (const asked how : {asked::by_keys, asked::by_option}) {
        const run_result second = page_into(images.path, 5, {}, how);
        EXPECT_EQ(second.status, 2) << second.err;
        EXPECT_EQ(second.err,
                  "ruvel: " + std::string(how == asked::by_keys ? "RUVEL_SNAPSHOT" : "--pages") +
                      ": " + held);
    }
    const std::vector<std::string> at_the_pause = names_in(images.path);
    EXPECT_LE(at_the_pause.size(), 1u) << "only the first run's first page";
    first.type(std::string(10, ' '));
    EXPECT_EQ(first.wait_for_exit(), ' ');
    EXPECT_EQ(whole_pages_from_the_first(images.path), 6u) << "every page of the first run";
    // Each page the first run's own, as the run alone makes them.
    temp_dir alone;
    run_options opts;
    opts.args = {"--pages", alone.path, file};
    EXPECT_EQ(run_ruvel(opts).status, 0);
    ASSERT_EQ(names_in(alone.path), names_in(images.path));
    for (const std::string& name : names_in(alone.path)) {
        EXPECT_EQ(images.read(name), alone.read(name)) << name;
    }
}

TEST(pages_option, gives_the_key_pipes_very_images_reads_no_key_and_ends_with_0) {
    const std::string sample = source_path("samples/sample.txt");
    temp_dir recipe;
    run_options keys;
    keys.args = {sample};
    keys.env = {{"RUVEL_DISPLAY", "none"}, {"RUVEL_SNAPSHOT", recipe.path}};
    keys.keys = std::string(1000, ' ');
    ASSERT_EQ(run_ruvel(keys).status, ' ');
    const std::vector<std::string> names = names_in(recipe.path);
    ASSERT_GT(names.size(), 1u);
    for (const bool joined : {false, true}) {
        temp_dir images;
        run_options opts;
        opts.args = joined ? std::vector<std::string>{"--pages=" + images.path, sample}
                           : std::vector<std::string>{"--pages", images.path, sample};
        // A key read would take Ctrl-C and end the run at its first pause.
        opts.keys = "\x03\x03\x03";
        opts.env = {{"RUVEL_DISPLAY", "text"}};  // shown nowhere all the same
        const run_result r = run_ruvel(opts);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "") << "nothing shown";
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(names_in(images.path), names) << joined;
        for (const std::string& name : names) {
            EXPECT_EQ(images.read(name), recipe.read(name)) << name << ": byte for byte";
        }
    }
}

TEST(pages_option, nothing_written_gives_status_2_and_the_reason) {
    temp_dir dir;
    const std::string file = dir.file("f.txt", "text\r\n");
    const std::string plain_file = dir.file("plain", "x");
    const std::string earlier = dir.path + "/earlier";
    fs::create_directory(earlier);
    std::ofstream(earlier + "/000000001.png") << "earlier";
    temp_dir images;
    struct refused {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        std::string said;
        std::string folder;  // the folder that must be as it was
    };
    const std::vector<refused> cases = {
        {{"--pages", images.path, dir.path + "/missing.txt"},
         {},
         dir.path + "/missing.txt: No such file or directory",
         images.path},
        {{"--pages", images.path, dir.path}, {}, dir.path + ": Is a directory", images.path},
        {{"--pages", dir.path + "/none", file},
         {},
         "--pages: " + dir.path + "/none: No such file or directory",
         images.path},
        {{"--pages=" + plain_file, file},
         {},
         "--pages: " + plain_file + ": not a directory",
         images.path},
        {{"--pages", earlier, file},
         {},
         "--pages: " + earlier +
             ": holds page images of an earlier run (000000001.png); name an empty directory, "
             "or remove them",
         earlier},
        {{"--pages", images.path, file},
         {{"RUVEL_SCALE", "9"}},
         "RUVEL_SCALE: '9' is not a whole number from 1 to 4",
         images.path},
        {{"--pages", images.path},
         {},
         "--pages: a file is needed: ruvel --pages DIR FILE",
         images.path},
        {{"--pages=", file}, {}, "--pages: the folder's name is empty", images.path},
    };
    for (const refused& c : cases) {
        const std::vector<std::string> before = names_in(c.folder);
        run_options opts;
        opts.args = c.args;
        opts.env = c.env;
        opts.env.emplace_back("RUVEL_VRAM", dir.path + "/vram");
        const run_result r = run_ruvel(opts);
        EXPECT_EQ(r.status, 2) << c.said;
        EXPECT_EQ(r.err, "ruvel: " + c.said + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(names_in(c.folder), before) << c.said << ": nothing written";
        EXPECT_FALSE(fs::exists(dir.path + "/vram")) << c.said << ": nor the video memory made";
    }
}

TEST(pages_option, progress_is_one_line_rewritten_on_a_terminal_and_nothing_on_a_pipe) {
    temp_dir dir;
    std::string text;
    for (int i = 0; i < 15 * 30; ++i) text += "line\r\n";
    const std::string file = dir.file("f.txt", text);
    {
        temp_dir images;
        pty_session run({"--pages", images.path, file}, {});
        EXPECT_EQ(run.wait_for_exit(), 0);
        const std::string& said = run.output();
        EXPECT_EQ(said.rfind("\rruvel: ", 0), 0u) << said;
        EXPECT_NE(said.find(" pages, "), std::string::npos) << said;
        EXPECT_NE(said.find(" of 2.7 kB read"), std::string::npos) << "of 2,700 bytes: " << said;
        EXPECT_EQ(said.find('\n'), std::string::npos) << "one line, never ended: " << said;
        const std::string cleared = "\r\x1b[K";
        ASSERT_GE(said.size(), cleared.size());
        EXPECT_EQ(said.substr(said.size() - cleared.size()), cleared) << "cleared at the end";
        EXPECT_TRUE(same_settings(run.after(), run.before())) << "the terminal left alone";
        EXPECT_EQ(whole_pages_from_the_first(images.path), 31u);
    }
    temp_dir images;
    const run_result r = page_into(images.path, 30, {}, asked::by_option);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << "nothing on a standard error that is no terminal";
}

}  // namespace
