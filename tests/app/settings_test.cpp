/*
 * Tests the INI settings store: trimming, reading files into an IniFile, lookups with defaults,
 * integer parsing and formatting, and writing. Read tests put a small file in a fresh TempFolder,
 * load it with ini_read and check values through ini_get. Write tests compare the exact bytes
 * written, the sort order of keys and the section order, and check that a written file reads back
 * the same. Failure tests put something in the way at the temporary path "<name>.tmp", such as a
 * directory or a link to /dev/full, and expect the old settings file to stay as it was.
 */
#include "app/store/settings.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <vector>

namespace {

TEST(Trim, RemovesBlanksTabsAndLineEnds)
{
    // Covers blanks, tabs, CR and LF at both ends, an all-blank string that trims to empty, and
    // the empty string; inner blanks are kept, so "  a b \t" gives "a b".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  a b \t", "a b"}, {"\r\nx\r\n", "x"}, {" \t\r\n", ""}, {"", ""}, {"x", "x"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(trim(c.first), c.second) << "[" << c.first << "]";
}

// One read case: the file's contents, the section and key looked up, and the value expected; name
// labels a failing case.
struct ReadCase {
    const char *name;
    std::string file;
    std::string section;
    std::string key;
    std::string expected;  // "<missing>" when the key must not exist
};

// Maps absence to "<missing>" so that a key with an empty value ("k=") can be told apart from a
// key that does not exist.
std::string get_or_missing(const IniFile &ini, const std::string &section, const std::string &key)
{
    return ini.ini_get(section, key, "<missing>");
}

TEST(IniRead, LineSyntax)
{
    // A header line is trimmed, but the name inside the brackets is kept as it is. A value keeps
    // everything after the first equals sign. Lines starting with # or ; are skipped. A "[" line
    // without "]" becomes a key if it holds an equals sign and is dropped if not.
    const std::vector<ReadCase> cases = {
        {"plain setting", "[view]\nsize=16\n", "view", "size", "16"},
        {"blanks around the equals sign", "[view]\nsize = 16\n", "view", "size", "16"},
        {"header with blanks around it", "  [view]  \nsize=16\n", "view", "size", "16"},
        {"header name kept as it is", "[ my view ]\nk=v\n", " my view ", "k", "v"},
        {"crlf line ends", "[view]\r\nsize=16\r\n", "view", "size", "16"},
        {"no final line end", "[view]\nsize=16", "view", "size", "16"},
        {"value keeps further equals signs", "[s]\na=b=c\n", "s", "a", "b=c"},
        {"empty key", "[s]\n=x\n", "s", "", "x"},
        {"empty value exists", "[s]\nk=\n", "s", "k", ""},
        {"hash comment skipped", "[s]\n#k=v\n", "s", "#k", "<missing>"},
        {"semicolon comment skipped", "[s]\n;k=v\n", "s", ";k", "<missing>"},
        {"unclosed header without equals ignored", "[s]\n[view\nk=v\n", "s", "k", "v"},
        {"unclosed header with equals is a setting", "[s]\n[view=1\n", "s", "[view", "1"},
        {"keys before any header go to the empty section", "k=v\n[s]\n", "", "k", "v"},
        {"last of a repeated key wins", "[s]\nk=1\nk=2\n", "s", "k", "2"},
        {"repeated header names one section", "[s]\na=1\n[t]\n[s]\nb=2\n", "s", "a", "1"},
        {"section names are case-sensitive", "[View]\nsize=16\n", "view", "size", "<missing>"},
        {"key names are case-sensitive", "[s]\nSize=16\n", "s", "size", "<missing>"},
        {"line without equals ignored", "[s]\njunk\nk=v\n", "s", "junk", "<missing>"},
        {"utf-8 bytes kept", "[s]\nk=caf\xC3\xA9\n", "s", "k", "caf\xC3\xA9"},
    };
    for (const ReadCase &c : cases) {
        // A fresh folder for each case, so no case can see another case's file.
        TempFolder dir;
        ASSERT_TRUE(write_file(dir / "t.ini", c.file));
        IniFile ini;
        ASSERT_TRUE(ini.ini_read(dir / "t.ini")) << c.name;
        EXPECT_EQ(get_or_missing(ini, c.section, c.key), c.expected) << c.name;
    }
}

TEST(IniRead, SectionOrderIsFirstSeen)
{
    TempFolder dir;
    // Section "b" appears twice and "c" has no keys: the order keeps each name where it first
    // appeared, and empty sections are still listed.
    write_file(dir / "t.ini", "[b]\n[a]\nx=1\n[b]\ny=2\n[c]\n");
    IniFile ini;
    ASSERT_TRUE(ini.ini_read(dir / "t.ini"));
    EXPECT_EQ(ini.section_order(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_TRUE(ini.has_section("c"));
}

TEST(IniRead, MissingFileLeavesDocumentUnchanged)
{
    TempFolder dir;
    IniFile ini;
    ini.ini_set("s", "k", "v");
    // A file that is not there makes ini_read return false and keeps what was set before, still
    // one section.
    EXPECT_FALSE(ini.ini_read(dir / "none.ini"));
    EXPECT_EQ(ini.ini_get("s", "k", ""), "v");
    EXPECT_EQ(ini.section_order().size(), 1u);
}

TEST(IniRead, AddsToExistingEntries)
{
    TempFolder dir;
    write_file(dir / "t.ini", "[s]\nb=file\n");
    IniFile ini;
    ini.ini_set("s", "a", "kept");
    ini.ini_set("s", "b", "replaced");
    // Reading merges: keys only in memory stay, and keys also in the file take the file's value.
    ASSERT_TRUE(ini.ini_read(dir / "t.ini"));
    EXPECT_EQ(ini.ini_get("s", "a", ""), "kept");
    EXPECT_EQ(ini.ini_get("s", "b", ""), "file");
}

TEST(IniGet, DefaultsForMissingSectionOrKey)
{
    IniFile ini;
    ini.ini_set("s", "k", "v");
    // The default comes back both for a section that is absent and for an absent key in a section
    // that exists.
    EXPECT_EQ(ini.ini_get("t", "k", "d"), "d");
    EXPECT_EQ(ini.ini_get("s", "x", "d"), "d");
}

TEST(IniGet, AnEmptyValueIsStillAKey)
{
    IniFile ini;
    // An empty value still counts as present: has_key is true, and ini_get returns "" rather than
    // the default.
    ini.ini_set("window", "x", "");
    EXPECT_TRUE(ini.has_key("window", "x"));
    EXPECT_FALSE(ini.has_key("window", "y"));
    EXPECT_FALSE(ini.has_key("view", "x"));
    EXPECT_EQ(ini.ini_get("window", "x", "absent"), "");
}

TEST(IniGetInt, ParsesLikeStrtol)
{
    // Leading blanks and a sign are accepted, and trailing junk is ignored ("12px" gives 12). No
    // digits, or a value outside int range, gives the default 7: "2147483648" is one past the int
    // maximum and gives 7. The minimum is written -2147483647 - 1 because 2147483648 alone does
    // not fit an int.
    const std::vector<std::pair<std::string, int>> cases = {
        {"42", 42},         {"-17", -17},       {"  +42", 42},          {"12px", 12},
        {"abc", 7},         {"", 7},            {"99999999999", 7},     {"-99999999999", 7},
        {"2147483647", 2147483647},             {"-2147483648", -2147483647 - 1},
        {"2147483648", 7},  {"-", 7},           {"0", 0},
    };
    for (const auto &c : cases) {
        IniFile ini;
        ini.ini_set("s", "n", c.first);
        EXPECT_EQ(ini.ini_get_int("s", "n", 7), c.second) << "[" << c.first << "]";
    }
    IniFile empty;
    EXPECT_EQ(empty.ini_get_int("s", "n", 7), 7);
}

TEST(IniSet, IntegersInDecimal)
{
    IniFile ini;
    // Plain decimal, with a minus sign, and "0" for zero.
    ini.ini_set_int("s", "a", -3000);
    ini.ini_set_int("s", "b", 0);
    EXPECT_EQ(ini.ini_get("s", "a", ""), "-3000");
    EXPECT_EQ(ini.ini_get("s", "b", ""), "0");
}

TEST(IniWrite, CanonicalForm)
{
    TempFolder dir;
    IniFile ini;
    ini.ini_set("view", "theme", "default");
    ini.ini_set("view", "font", "");
    ini.ini_set("view", "size", "14");
    ini.ini_set("view", "scrollback", "100000");
    ini.ini_set_int("window", "x", 120);
    ini.ini_set_int("window", "y", 80);
    ini.ini_set_int("window", "w", 1000);
    ini.ini_set_int("window", "h", 700);
    ASSERT_TRUE(ini.ini_write(dir / "settings.ini"));
    // Each section is a "[name]" line, its keys sorted as "key=value" lines, then a blank line;
    // sections come in the order they were first set.
    EXPECT_EQ(read_file(dir / "settings.ini"),
              "[view]\nfont=\nscrollback=100000\nsize=14\ntheme=default\n\n"
              "[window]\nh=700\nw=1000\nx=120\ny=80\n\n");
    EXPECT_FALSE(path_exists(dir / "settings.ini.tmp"));
}

TEST(IniWrite, KeysSortInByteOrder)
{
    TempFolder dir;
    IniFile ini;
    ini.ini_set("s", "b", "1");
    ini.ini_set("s", "ab", "2");
    ini.ini_set("s", "a", "3");
    ini.ini_set("s", "B", "4");
    ini.ini_set("s", "\xC3\xA9", "5");
    ini.ini_set("s", "z", "6");
    ASSERT_TRUE(ini.ini_write(dir / "t.ini"));
    // Keys sort by unsigned byte value. "B" (0x42) comes before the lowercase keys, "a" before
    // "ab", and the two-byte é, whose first byte 0xC3 is above 'z', comes last.
    EXPECT_EQ(read_file(dir / "t.ini"), "[s]\nB=4\na=3\nab=2\nb=1\nz=6\n\xC3\xA9=5\n\n");
}

TEST(IniWrite, EmptySectionAndKeysBeforeAnyHeaderRoundTrip)
{
    TempFolder dir;
    write_file(dir / "in.ini", "; comment\nlead=1\n\n[empty]\n[s]\nk = v\nk=w\n");
    IniFile ini;
    ASSERT_TRUE(ini.ini_read(dir / "in.ini"));
    ASSERT_TRUE(ini.ini_write(dir / "out.ini"));
    // The comment and blank lines are dropped, and keys before any header are written under "[]".
    // The empty section keeps its header, blanks around "=" go, and only the last "k" is kept.
    EXPECT_EQ(read_file(dir / "out.ini"), "[]\nlead=1\n\n[empty]\n\n[s]\nk=w\n\n");

    IniFile again;
    ASSERT_TRUE(again.ini_read(dir / "out.ini"));
    EXPECT_EQ(again.ini_get("", "lead", ""), "1");
    EXPECT_TRUE(again.has_section("empty"));
    EXPECT_EQ(again.ini_get("s", "k", ""), "w");
}

// Found by fuzz/ini: a section name holding a NUL byte lost its closing
// bracket when written, so on the next read its keys joined the section
// before it. Whatever a file holds must read back the same once written.
TEST(IniWrite, OddBytesRoundTrip)
{
    // Explicit lengths keep the embedded NULs. Counting "[a]\n" 4 + "x=1\n" 4 + "[b\0c]\n" 6 +
    // "k=v\n" 4 gives 18, since a plain const char* would stop at the first NUL.
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"NUL in a section name", std::string("[a]\nx=1\n[b\0c]\nk=v\n", 18)},
        {"NUL in a key and a value", std::string("[s]\nk\0=v\0w\n", 11)},
        {"header-like key", "[s]\n[t=1\n"},
    };
    for (const auto &c : cases) {
        TempFolder dir;
        ASSERT_TRUE(write_file(dir / "in.ini", c.second));
        IniFile ini;
        ASSERT_TRUE(ini.ini_read(dir / "in.ini"));
        ASSERT_TRUE(ini.ini_write(dir / "once.ini"));
        IniFile again;
        ASSERT_TRUE(again.ini_read(dir / "once.ini"));
        ASSERT_TRUE(again.ini_write(dir / "twice.ini"));
        // The second write is compared with the first rather than with the input, because writing
        // normalizes the form; an identical second write shows the written file reads back
        // unchanged.
        EXPECT_EQ(read_file(dir / "twice.ini"), read_file(dir / "once.ini")) << c.first;
        EXPECT_EQ(again.section_order(), ini.section_order()) << c.first;
    }
    TempFolder dir;
    ASSERT_TRUE(write_file(dir / "in.ini", std::string("[a]\nx=1\n[b\0c]\nk=v\n", 18)));
    IniFile ini;
    ASSERT_TRUE(ini.ini_read(dir / "in.ini"));
    ASSERT_TRUE(ini.ini_write(dir / "out.ini"));
    IniFile again;
    ASSERT_TRUE(again.ini_read(dir / "out.ini"));
    // Key "k" must stay in section "b\0c" and not fall into the section "a" before it.
    EXPECT_EQ(again.ini_get(std::string("b\0c", 3), "k", ""), "v");
    EXPECT_EQ(again.ini_get("a", "k", "<missing>"), "<missing>");
}

TEST(IniWrite, ReplacesExistingFile)
{
    TempFolder dir;
    write_file(dir / "t.ini", "[old]\nk=v\n");
    IniFile ini;
    ini.ini_set("new", "k", "v");
    ASSERT_TRUE(ini.ini_write(dir / "t.ini"));
    // The old section is gone: writing replaces the whole file instead of merging into it.
    EXPECT_EQ(read_file(dir / "t.ini"), "[new]\nk=v\n\n");
}

// A temporary file that cannot be created: nothing is touched.
TEST(IniWrite, UnopenableTemporaryLeavesOldFile)
{
    TempFolder dir;
    const std::string old = "[view]\nsize=20\n";
    write_file(dir / "t.ini", old);
    // A directory at the temporary path keeps the temporary file from being created.
    ASSERT_EQ(mkdir((dir / "t.ini.tmp").c_str(), 0755), 0);
    IniFile ini;
    ini.ini_set("view", "size", "10");
    EXPECT_FALSE(ini.ini_write(dir / "t.ini"));
    EXPECT_EQ(read_file(dir / "t.ini"), old);
}

// Writes that fail half-way (a full disk) must not reach the settings file.
TEST(IniWrite, FailedWriteLeavesOldFile)
{
    TempFolder dir;
    const std::string old = "[view]\nsize=20\n";
    write_file(dir / "t.ini", old);
    // Writes through this link fail for lack of space. The 2000 keys give about 98 KB of output,
    // so the write fails while it is being done.
    ASSERT_EQ(symlink("/dev/full", (dir / "t.ini.tmp").c_str()), 0);
    IniFile ini;
    for (int i = 0; i < 2000; i++)
        ini.ini_set("s", "key" + std::to_string(i), std::string(40, 'x'));
    EXPECT_FALSE(ini.ini_write(dir / "t.ini"));
    EXPECT_EQ(read_file(dir / "t.ini"), old);
    EXPECT_FALSE(path_exists(dir / "t.ini.tmp"));  // the half-written copy is removed
}

TEST(IniWrite, MissingFolderFails)
{
    TempFolder dir;
    IniFile ini;
    ini.ini_set("s", "k", "v");
    // ini_write must return false when the folders for the file do not exist.
    EXPECT_FALSE(ini.ini_write(dir / "no/such/t.ini"));
}

}  // namespace
