/*
 * Tests the output buffer and the message printers by pointing the core's callback table at one
 * whose output slot records every block handed over, so a test can check both where blocks are cut
 * and the text they add up to. SetUp flushes whatever is still buffered before the swap, so
 * earlier bytes go to the previous callbacks and not into the record. It then resets the column,
 * the screen and wrap widths, the error code and the options. TearDown flushes before restoring
 * the saved table, and all() flushes and joins the blocks.
 */
#include <gtest/gtest.h>

#include <errno.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "core/screen/output.h"
#include "core/session/show.h"
#include "core/base/state.h"

namespace {

// Records each block handed to slot 0 separately.
std::vector<std::string> blocks;
// Copies exactly n bytes per call, so each vector entry is one handed-over block.
void record_block(const char *bytes, int n) { blocks.emplace_back(bytes, (size_t)n); }

struct Output : ::testing::Test {
    const CoreCallbacks *saved;
    CoreCallbacks mine = {};
    void SetUp() override
    {
        out_flush();
        saved = callbacks;
        mine.output = record_block;
        callbacks = &mine;
        blocks.clear();
        out_column = 0;
        screen_columns = 80;
        wrap_width = 79;
        core_error = 0;
        options_reset();
    }
    void TearDown() override
    {
        out_flush();
        callbacks = saved;
    }
    std::string all()
    {
        out_flush();
        std::string s;
        for (auto &b : blocks)
            s += b;
        return s;
    }
};

// 20000 bytes split as 8192 + 8192 + 3616: full blocks go out while out_bytes runs, and the rest
// waits for out_flush. A flush with an empty buffer hands over nothing.
TEST_F(Output, HandsOverFullBlocksThenTheRestAtFlush)
{
    std::string big(20000, 'x');
    out_bytes(big.data(), (int)big.size());
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].size(), 8192u);
    EXPECT_EQ(blocks[1].size(), 8192u);
    out_flush();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[2].size(), 3616u);
    out_flush();
    EXPECT_EQ(blocks.size(), 3u);  // nothing more to hand over
}

TEST_F(Output, PrintfOfLongResultsDeliversEverything)
{
    std::string text(5000, 'y');
    // The return value counts the formatted bytes, 5000 plus the '!', and an empty result gives 0.
    EXPECT_EQ(out_printf("%s!", text.c_str()), 5001);
    EXPECT_EQ(all(), text + "!");
    EXPECT_EQ(out_printf("%s", ""), 0);
}

// 8191 bytes plus 'b' fill the buffer to exactly 8192, which is kept until 'c' needs room; only
// then is the full block handed over and 'c' starts the next one.
TEST_F(Output, CharStartsANewBlockWhenFull)
{
    std::string full(8191, 'a');
    out_bytes(full.data(), (int)full.size());
    out_char('b');
    EXPECT_EQ(blocks.size(), 0u);  // exactly full: kept until the next byte
    out_char('c');
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size(), 8192u);
    out_flush();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1], "c");
}

// 100 characters of repeated "word " against a wrap width of 79. The first line feed falls at or
// before column 79 and right after a space. Removing that line feed gives back the input, so no
// bytes were dropped or added besides it.
TEST_F(Output, WrappedLinesBreakAfterTheLastSpaceThatFits)
{
    options[OPT_WRAP] = 1;
    std::string words;
    while (words.size() < 100)
        words += "word ";
    words.resize(100);
    out_wrapped(words.c_str());
    std::string out = all();
    size_t nl = out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_LE(nl, 79u);
    EXPECT_EQ(out[nl - 1], ' ');  // cut right after a space
    std::string rejoined = out.substr(0, nl) + out.substr(nl + 1);
    EXPECT_EQ(rejoined, words);
}

TEST_F(Output, WrappingIgnoresEscapeSequences)
{
    // 82 bytes but only 73 visible columns, because the 5-byte and 4-byte escape sequences take no
    // width.
    std::string line = "\033[31m" + std::string(70, 'a') + "\033[0m" + " bb";
    out_wrapped(line.c_str());
    EXPECT_EQ(all(), line);  // 73 visible columns fit in 79
}

TEST_F(Output, WrappingContinuesAfterANewlineWithoutBlankLines)
{
    // The explicit line feed restarts the column count, and the 90 characters after it must not
    // produce an empty line.
    std::string text = "first\n" + std::string(90, 'z');
    out_wrapped(text.c_str());
    std::string out = all();
    EXPECT_EQ(out.substr(0, 6), "first\n");
    EXPECT_EQ(out.find("\n\n"), std::string::npos);
}

TEST_F(Output, PrintLineEndsLinesAndResetsTheColumn)
{
    out_column = 5;
    // The second argument asks for a line end, and the column, set to 5 here, goes back to 0.
    print_line("hello", 1);
    EXPECT_EQ(all(), "hello\n");
    EXPECT_EQ(out_column, 0);
}

TEST_F(Output, SystemErrorsNameTheCallAndTheSystemText)
{
    // errno 2 is reported as a system call error, EINTR as a user break, and errno 0 with
    // ERR_NO_MEMORY set is reported as errno 12.
    errno = 2;
    report_system_error("fopen");
    std::string out = all();
    EXPECT_EQ(out, "#system call error: fopen (2: No such file or directory)\n");
    blocks.clear();
    errno = EINTR;
    report_system_error("read");
    EXPECT_EQ(all(), "#user break: read (4: Interrupted system call)\n");
    blocks.clear();
    errno = 0;
    core_error = ERR_NO_MEMORY;
    report_system_error("malloc");
    EXPECT_EQ(all(), "#system call error: malloc (12: Cannot allocate memory)\n");
    core_error = 0;
}

TEST_F(Output, ErrorReportsUseTheTable)
{
    // report_error maps the error code to its message, and ERR_NO_MEMORY gives the same system
    // call line that names malloc.
    core_error = ERR_DIV_BY_ZERO;
    report_error();
    core_error = ERR_NO_MEMORY;
    report_error();
    core_error = 0;
    EXPECT_EQ(all(), "#error: division by zero.\n#system call error: malloc (12: Cannot allocate memory)\n");
}

TEST_F(Output, SystemErrorTextLosesTrailingDots)
{
    // The system text has its trailing dots and spaces removed.
    std::string t = system_error_text(2);
    EXPECT_FALSE(t.empty());
    EXPECT_NE(t.back(), '.');
    EXPECT_NE(t.back(), ' ');
}

TEST_F(Output, DisturbedFlagsKeepANegativePromptFlag)
{
    // mark_disturbed(1) sets both flags, and -1 sets the prompt flag to -1, which a later
    // mark_disturbed(0) leaves in place while the input flag ends at 0. The flags are globals, so
    // the test clears them again at the end.
    prompt_disturbed = input_disturbed = 0;
    mark_disturbed(1);
    EXPECT_EQ(prompt_disturbed, 1);
    EXPECT_EQ(input_disturbed, 1);
    mark_disturbed(-1);
    EXPECT_EQ(prompt_disturbed, -1);
    mark_disturbed(0);
    EXPECT_EQ(prompt_disturbed, -1);
    EXPECT_EQ(input_disturbed, 0);
    prompt_disturbed = input_disturbed = 0;
}

TEST_F(Output, KeyCaptureFlushesFirstAndNeedsTheSlot)
{
    out_text("pending");
    // The recording table fills only the output slot, so key_capture fails with -1, but the
    // pending text is still flushed first as one block.
    EXPECT_EQ(key_capture(0), -1);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], "pending");
}

}  // namespace
