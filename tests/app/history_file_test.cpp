// history.txt: lines appended as typed, and at start the last lines kept,
// cleaned and written back in place of the whole file.
#include "app/store/history_file.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An empty line is skipped, while repeated lines are all kept in order.
TEST(HistoryFile, AppendsEveryLineAsTypedButNoEmptyOnes)
{
    TempFolder folder;
    std::string path = folder / "history.txt";
    for (const char *line : {"north", "north", "", "say caf\xC3\xA9", "north"})
        history_append_line(path, line);
    EXPECT_EQ(read_file(path), "north\nnorth\nsay caf\xC3\xA9\nnorth\n");
}

TEST(HistoryFile, AppendToAFolderThatIsNotThereIsIgnored)
{
    TempFolder folder;
    // The missing parent folder is not created, and nothing else happens.
    history_append_line(folder / "missing/history.txt", "north");
    EXPECT_FALSE(path_exists(folder / "missing"));
}

TEST(HistoryFile, StartKeepsTheLastLinesCleaned)
{
    struct Case {
        const char *what;
        std::string content;
        size_t keep;
        std::vector<std::string> expected;
    };
    const std::string invalid = "bad \xFF\xFE utf-8 \xC3";
    const std::string long_line(1 << 20, 'x');
    // Only empty lines are dropped, so "  " survives. Only one CR before each LF is removed, so
    // "a\r\r\n" gives "a\r". Invalid UTF-8 and very long lines pass through unchanged.
    const Case cases[] = {
        {"plain", "a\nb\nc\n", 1000, {"a", "b", "c"}},
        {"CR LF ends and blank lines", "a\r\n\r\n\nb\r\n  \n", 1000, {"a", "b", "  "}},
        {"last line without LF", "a\nb", 1000, {"a", "b"}},
        {"only one CR removed", "a\r\r\n", 1000, {"a\r"}},
        {"more than kept", "1\n2\n3\n4\n5\n", 2, {"4", "5"}},
        {"invalid UTF-8 kept as bytes", invalid + "\n", 1000, {invalid}},
        {"a 1 MB line", long_line + "\nafter\n", 1000, {long_line, "after"}},
        {"empty file", "", 1000, {}},
    };
    for (const Case &c : cases) {
        TempFolder folder;
        std::string path = folder / "history.txt";
        write_file(path, c.content);
        // The returned lines are exactly what gets written back, each ending in a single LF.
        EXPECT_EQ(history_trim_file(path, c.keep), c.expected) << c.what;
        std::string rewritten;
        for (const std::string &line : c.expected)
            rewritten += line + "\n";
        EXPECT_EQ(read_file(path), rewritten) << c.what;
        // The temporary file used for the rewrite must be gone afterwards.
        EXPECT_FALSE(path_exists(path + ".tmp")) << c.what;
    }
}

TEST(HistoryFile, FifteenHundredLinesBecomeTheLastThousand)
{
    TempFolder folder;
    std::string path = folder / "history.txt";
    std::string content;
    for (int i = 1; i <= 1500; i++)
        content += "line " + std::to_string(i) + "\n";
    write_file(path, content);
    std::vector<std::string> kept = history_trim_file(path, HISTORY_KEPT_LINES);
    ASSERT_EQ(kept.size(), 1000u);
    EXPECT_EQ(kept.front(), "line 501");
    EXPECT_EQ(kept.back(), "line 1500");
    EXPECT_EQ(read_file(path).rfind("line 501\nline 502\n", 0), 0u);
}

TEST(HistoryFile, MissingFileGivesNoLinesAndAnEmptyFile)
{
    TempFolder folder;
    std::string path = folder / "history.txt";
    EXPECT_TRUE(history_trim_file(path, HISTORY_KEPT_LINES).empty());
    // A missing file is created empty.
    EXPECT_TRUE(path_exists(path));
    EXPECT_EQ(read_file(path), "");
}

// The rewrite goes through a temporary file: where that cannot be made the
// history stays exactly as it was.
TEST(HistoryFile, RewriteThatCannotBeMadeLeavesTheFile)
{
    TempFolder folder;
    std::string path = folder / "history.txt";
    write_file(path, "a\r\n\nb\n");
    // A folder already sitting at the ".tmp" path blocks the temporary file. The cleaned lines are
    // still returned, but the original keeps its CR LF and its blank line.
    ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0755), 0);
    EXPECT_EQ(history_trim_file(path, HISTORY_KEPT_LINES), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(read_file(path), "a\r\n\nb\n");
}

}  // namespace
