// The line-editing functions on the core's edit buffer, the history ring
// with recall and line completion, and word completion from the recent and
// static words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/run/dispatch.h"
#include "core/kinds/edit.h"
#include "core/kinds/keys.h"
#include "core/screen/output.h"
#include "core/base/state.h"
#include "core_harness.h"

namespace {

// Each test starts with an empty edit buffer, no prefix and no input highlight. The highlight end
// is set to the reset attribute that the echo and redraw expectations below end with. Output left
// over from the reset is drained, so every take_output sees only the test's own output.
struct Edit : ::testing::Test {
    void SetUp() override
    {
        CoreHarness::reset();
        edit_reset();
        prefix_text[0] = 0;
        hilite_start[0] = 0;
        strcpy(hilite_end, "\033[0m");
        CoreHarness::take_output();
    }
    // The delimiter mode and highlight start are put back because single tests change them (#delim
    // program, the highlight-start test), and those settings would otherwise carry into the tests
    // that follow.
    void TearDown() override
    {
        edit_reset();
        delim_mode = DELIM_NORMAL;
        hilite_start[0] = 0;
    }

    // Marking the last function as a plain command makes functions that act differently when
    // repeated start fresh. Examples are case changes and both completions.
    static void set_line(const std::string &text, int cursor)
    {
        edit_last_function = EDIT_COMMAND;  // as when the player edits the line in between
        edit_set_bytes(text.data(), (int)text.size(), cursor);
    }
    // The line is read as exactly edit_length bytes, so it does not depend on a terminator in
    // edit_buffer.
    static std::string line() { return std::string(edit_buffer, (size_t)edit_length); }

    // Runs a function by name, as a key bound to it would.
    static void press(const char *function, const char *arg = nullptr)
    {
        // The second argument limits how many bytes of the name are compared, and -1 compares all
        // of it. A result of 0 means no function matched. The ASSERT then returns from this helper
        // only, and the calling test goes on.
        int f = edit_function_find(function, -1);
        ASSERT_NE(f, 0) << function;
        edit_run_function(f, arg);
    }

    // Entering lines the way the Enter key does (no connection: they are
    // only echoed, recorded in the history and reported unsent).
    static void enter(const std::vector<std::string> &lines)
    {
        // Each line goes through core_enter_line. The echoes and reports this prints are dropped,
        // so the test's own take_output checks start empty.
        for (const auto &l : lines)
            core_enter_line(l.c_str());
        CoreHarness::take_output();
    }
};

TEST_F(Edit, FunctionTableHasEveryNameInOrder)
{
    // The names are listed in function-number order, starting at number 1.
    const char *names[] = {"&enter-line", "&complete-word", "&complete-line", "&del-char-left",
                           "&del-char-right", "&prev-char", "&prev-line", "&next-char", "&next-line",
                           "&to-history", "&clear-line", "&redraw-line", "&redraw-line-noprompt",
                           "&begin-of-line", "&end-of-line", "&kill-to-eol", "&transpose",
                           "&transpose-words", "&suspend", "&del-word-left", "&del-word-right",
                           "&prev-word", "&upcase-word", "&downcase-word", "&next-word",
                           "&insert-string"};
    // Number 0 and EDIT_FUNCTION_COUNT have no name (checked below), so there are
    // EDIT_FUNCTION_COUNT - 1 real functions.
    ASSERT_EQ(sizeof names / sizeof names[0], (size_t)EDIT_FUNCTION_COUNT - 1);
    for (int i = 0; i < EDIT_FUNCTION_COUNT - 1; i++) {
        EXPECT_STREQ(edit_function_name(i + 1), names[i]);
        EXPECT_EQ(edit_function_find(names[i], -1), i + 1);
    }
    // Only a whole name matches, so "&prev" is no abbreviation of any function. With a length of
    // 10, only "&prev-line" of "&prev-line-x" is compared, and that finds the function.
    EXPECT_EQ(edit_function_find("&prev", -1), 0);
    EXPECT_EQ(edit_function_find("&prev-line-x", 10), EDIT_PREV_LINE);
    EXPECT_EQ(edit_function_name(0), nullptr);
    EXPECT_EQ(edit_function_name(EDIT_FUNCTION_COUNT), nullptr);
}

TEST_F(Edit, LineAndCursorFunctions)
{
    // Each case gives the function, its optional argument, the line and cursor before, and the
    // expected line and cursor after. Traced examples: &next-word on "  get  sword" from 0 skips
    // the spaces and "get" and stops at 5, the end of the word. &prev-word on "get sword  " at 11
    // skips the trailing blanks and stops at 4. &del-word-left on "get-it" treats '-' as a
    // separator. &transpose swaps the characters on both sides of the cursor and moves right; at
    // the end of the line it swaps the last two.
    struct {
        const char *function;
        const char *arg;
        const char *before;
        int cursor;
        const char *after;
        int moved;
    } cases[] = {
        {"&begin-of-line", nullptr, "look north", 5, "look north", 0},
        {"&end-of-line", nullptr, "look", 1, "look", 4},
        {"&kill-to-eol", nullptr, "look north", 4, "look", 4},
        {"&kill-to-eol", nullptr, "look", 4, "look", 4},
        {"&del-char-left", nullptr, "look", 2, "lok", 1},
        {"&del-char-left", nullptr, "look", 0, "look", 0},
        {"&del-char-right", nullptr, "look", 2, "lok", 2},
        {"&del-char-right", nullptr, "look", 4, "look", 4},
        {"&prev-char", nullptr, "ab", 0, "ab", 0},
        {"&prev-char", nullptr, "ab", 2, "ab", 1},
        {"&next-char", nullptr, "ab", 2, "ab", 2},
        {"&next-char", nullptr, "ab", 0, "ab", 1},
        {"&next-word", nullptr, "  get  sword", 0, "  get  sword", 5},
        {"&next-word", nullptr, "  get  sword", 5, "  get  sword", 12},
        {"&next-word", nullptr, "get", 3, "get", 3},
        {"&prev-word", nullptr, "get sword", 9, "get sword", 4},
        {"&prev-word", nullptr, "get sword  ", 11, "get sword  ", 4},
        {"&prev-word", nullptr, "get sword", 4, "get sword", 0},
        {"&prev-word", nullptr, "get", 0, "get", 0},
        {"&del-word-right", nullptr, "get the sword", 3, "get sword", 3},
        {"&del-word-right", nullptr, "get", 3, "get", 3},
        {"&del-word-left", nullptr, "get the sword", 7, "get  sword", 4},
        {"&del-word-left", nullptr, "get-it", 6, "get-", 4},
        {"&transpose", nullptr, "ab", 1, "ba", 2},
        {"&transpose", nullptr, "abc", 3, "acb", 3},
        {"&transpose", nullptr, "abcd", 2, "acbd", 3},
        {"&transpose", nullptr, "abcd", 0, "abcd", 0},
        {"&transpose", nullptr, "a", 1, "a", 1},
        {"&transpose-words", nullptr, "get sword now", 9, "sword get now", 9},
        {"&transpose-words", nullptr, "get sword now", 6, "sword get now", 9},
        {"&transpose-words", nullptr, "kill orc ", 9, "orc kill ", 8},
        {"&transpose-words", nullptr, "a;b", 2, "a;b", 2},
        {"&transpose-words", nullptr, "look", 4, "look", 4},
        {"&upcase-word", nullptr, "get sword", 6, "get SWORD", 6},
        {"&upcase-word", nullptr, "get sword", 4, "GET sword", 4},
        {"&upcase-word", nullptr, "caf\xc3\xa9 x", 5, "CAF\xc3\xa9 x", 5},
        {"&downcase-word", nullptr, "GET SWORD", 9, "GET sword", 9},
        {"&clear-line", nullptr, "abc", 1, "", 0},
        {"&insert-string", "hello", "say ", 4, "say hello", 9},
        {"&insert-string", "x", "ab", 1, "axb", 2},
        {"&insert-string", "a\\;b", "", 0, "a;b", 3},
        {"&insert-string", "\x01", "ab", 1, "ab", 1},
        {"&insert-string", "\x7f", "ab", 1, "ab", 1},
        {"&insert-string", nullptr, "ab", 1, "ab", 1},
    };
    // The last function is reset before every case. Without this, two &upcase-word cases in a row
    // would count as a repetition, and the second would convert the whole line.
    for (auto &c : cases) {
        edit_last_function = EDIT_COMMAND;
        set_line(c.before, c.cursor);
        press(c.function, c.arg);
        // Further cases to note: &insert-string drops a backslash before ';', ignores control
        // bytes such as 0x01 and 0x7f, and does nothing without an argument. &upcase-word changes
        // only ASCII letters, so the two bytes of é stay as they are.
        EXPECT_EQ(line(), c.after) << c.function << " on \"" << c.before << "\" at " << c.cursor;
        EXPECT_EQ(edit_cursor, c.moved) << c.function << " on \"" << c.before << "\" at " << c.cursor;
    }
}

TEST_F(Edit, WordFunctionsUseTheDelimiterSet)
{
    // with the program set, '(' and ',' separate words too
    run_line("#delim program", 1);
    // The cursor at 8 sits right after "bc". The word before the cursor is changed, and with the
    // program delimiter set, ',' ends it.
    set_line("say(a,bc)", 8);
    press("&upcase-word");
    EXPECT_EQ(line(), "say(a,BC)");
    // The two words on both sides of ',' swap places, and the separator stays between them.
    set_line("a,bc", 4);
    press("&transpose-words");
    EXPECT_EQ(line(), "bc,a");
}

TEST_F(Edit, CaseChangeRepeatedConvertsTheWholeLine)
{
    set_line("get the sword", 7);
    press("&upcase-word");
    EXPECT_EQ(line(), "get THE sword");
    // A second press straight after the first converts the whole line. The cursor does not move
    // (still 7), and the same holds for &downcase-word.
    press("&upcase-word");
    EXPECT_EQ(line(), "GET THE SWORD");
    EXPECT_EQ(edit_cursor, 7);
    press("&downcase-word");
    EXPECT_EQ(line(), "GET the SWORD");
    press("&downcase-word");
    EXPECT_EQ(line(), "get the sword");
}

TEST_F(Edit, InsertStringKeepsTheLineBelowTheLimit)
{
    // 4090 bytes plus the 5 inserted characters makes 4095, which is EDIT_SIZE - 1. The remaining
    // "fgh" are dropped, and the cursor ends after "abcde".
    set_line(std::string(4090, 'x'), 0);
    press("&insert-string", "abcdefgh");
    EXPECT_EQ(edit_length, EDIT_SIZE - 1);
    EXPECT_EQ(line().substr(0, 5), "abcde");
    EXPECT_EQ(edit_cursor, 5);
    // a single character needs room for itself and two more bytes
    set_line(std::string(4094, 'x'), 0);
    // 4094 + 1 + 2 = 4097 is more than fits, so 'y' is refused. With 4093 bytes, 4093 + 1 + 2 =
    // 4096 fits, and 'y' is inserted at the front.
    press("&insert-string", "y");
    EXPECT_EQ(edit_length, 4094);
    set_line(std::string(4093, 'x'), 0);
    press("&insert-string", "y");
    EXPECT_EQ(edit_length, 4094);
    EXPECT_EQ(edit_buffer[0], 'y');
}

TEST_F(Edit, OutputSideFunctions)
{
    // Redrawing without the prompt prints the highlight end and a newline. With no prompt on the
    // screen, &redraw-line prints only the attribute.
    press("&suspend");
    EXPECT_EQ(CoreHarness::take_output(), "#suspend is not supported.\n");
    press("&redraw-line-noprompt");
    EXPECT_EQ(CoreHarness::take_output(), "\033[0m\n");
    press("&redraw-line");  // no prompt on the screen: only the attribute
    EXPECT_EQ(CoreHarness::take_output(), "\033[0m");
}

TEST_F(Edit, PrevLineWalksBackAndStopsAtTheOldest)
{
    // The repeated "look" is kept because the two are not consecutive. Recall goes newest first
    // (look, north, look) and then stays on the oldest entry. The cursor lands at the end of each
    // recalled line.
    enter({"look", "north", "look"});
    const char *expected[] = {"look", "north", "look", "look"};
    for (const char *e : expected) {
        press("&prev-line");
        EXPECT_EQ(line(), e);
        EXPECT_EQ(edit_cursor, edit_length);
    }
}

TEST_F(Edit, UnfinishedLineComesBackWithNextLine)
{
    // The unfinished "fo" is saved when recall starts and comes back on &next-line. One more
    // &next-line past the newest slot leaves it as it is.
    enter({"look", "north"});
    set_line("fo", 2);
    press("&prev-line");
    EXPECT_EQ(line(), "north");
    press("&next-line");
    EXPECT_EQ(line(), "fo");
    press("&next-line");  // the slot after the newest is empty
    EXPECT_EQ(line(), "fo");
}

TEST_F(Edit, EditsToRecalledLinesAreKept)
{
    // Changing a recalled line and then moving away stores the changed text in that slot, so
    // recalling it again gives "kill troll" rather than "kill orc".
    enter({"kill orc", "look"});
    press("&prev-line");
    press("&prev-line");
    EXPECT_EQ(line(), "kill orc");
    set_line("kill troll", 10);
    press("&next-line");
    EXPECT_EQ(line(), "look");
    press("&prev-line");
    EXPECT_EQ(line(), "kill troll");
}

TEST_F(Edit, EnteringResetsRecallAndAddsOnlyNewLines)
{
    // history_entry(1) is the newest entry. A line equal to the one before it is not stored, so
    // "look", "look", "north" fills only two slots.
    enter({"look", "look", "north"});
    EXPECT_STREQ(history_entry(1), "north");
    EXPECT_STREQ(history_entry(2), "look");
    EXPECT_EQ(history_entry(3), nullptr);  // the repeated look was not added
    press("&prev-line");
    press("&prev-line");
    // Entering a line resets the recall position to the write position, whatever slot recall had
    // reached. The next &prev-line then yields the line just entered.
    enter({"east"});
    EXPECT_EQ(history_recall_index(), history_write_index());
    press("&prev-line");
    EXPECT_EQ(line(), "east");
}

TEST_F(Edit, EmptyLineIsAddedOnlyAfterAnEmptySlot)
{
    // An empty line is stored only when the slot before it is empty. The first "" into an empty
    // history is stored. The second "" is not, and neither is the "" after "look".
    enter({""});
    EXPECT_STREQ(history_entry(1), "");  // the slot before was empty
    enter({""});
    EXPECT_STREQ(history_entry(2), nullptr);
    enter({"look", ""});
    EXPECT_STREQ(history_entry(1), "look");
}

TEST_F(Edit, ToHistoryStoresWithoutEntering)
{
    // &to-history stores the line and clears it without echoing or sending. The cursor position
    // does not matter: the whole line is stored.
    set_line("kill orc", 3);
    press("&to-history");
    EXPECT_EQ(line(), "");
    EXPECT_STREQ(history_entry(1), "kill orc");
    EXPECT_EQ(CoreHarness::take_output(), "");  // nothing echoed or sent
    press("&to-history");  // an empty line is not stored
    EXPECT_STREQ(history_entry(2), nullptr);
    press("&prev-line");
    EXPECT_EQ(line(), "kill orc");
}

TEST_F(Edit, HistoryRingWrapsAfter2048Lines)
{
    for (int i = 0; i < HISTORY_SLOTS + 5; i++)
        history_add(("line " + std::to_string(i)).c_str());
    EXPECT_EQ(history_write_index(), 5);
    EXPECT_STREQ(history_entry(1), "line 2052");
    EXPECT_STREQ(history_entry(HISTORY_SLOTS), "line 5");
    // recall walks across the wrap from slot 0 to 2047
    for (int i = 0; i < 6; i++)
        press("&prev-line");
    EXPECT_EQ(line(), "line 2047");
}

TEST_F(Edit, CompleteLineCyclesThroughMatchesAndBack)
{
    // History lines starting with "ki" come newest first. After the oldest match, the typed "ki"
    // comes back, and the cycle starts over.
    enter({"kill orc", "look", "kick door"});
    set_line("ki", 2);
    const char *expected[] = {"kick door", "kill orc", "ki", "kick door"};
    for (const char *e : expected) {
        press("&complete-line");
        EXPECT_EQ(line(), e);
        EXPECT_EQ(edit_cursor, edit_length);
    }
    // another function in between starts afresh from the new line
    press("&end-of-line");
    set_line("lo", 2);
    press("&complete-line");
    EXPECT_EQ(line(), "look");
    press("&complete-line");
    EXPECT_EQ(line(), "lo");
}

TEST_F(Edit, CompleteLineMatchesThePrefixExactly)
{
    enter({"Kill orc"});
    set_line("ki", 2);
    // The prefix comparison is case-sensitive, so "ki" does not match "Kill orc".
    press("&complete-line");
    EXPECT_EQ(line(), "ki");
}

TEST_F(Edit, CompleteWordCyclesNewestFirstThenBackToTheTypedWord)
{
    // Recent words are offered newest first ("forest" before "fountain"), then the typed word, and
    // then the cycle repeats.
    enter({"fountain", "forest"});
    set_line("go fo", 5);
    const char *expected[] = {"go forest", "go fountain", "go fo", "go forest"};
    for (const char *e : expected) {
        press("&complete-word");
        EXPECT_EQ(line(), e);
        EXPECT_EQ(edit_cursor, edit_length);
    }
}

TEST_F(Edit, CompleteWordKeepsTheTypedCaseAndCompletesInTheMiddle)
{
    enter({"fountain"});
    // Only the word before the cursor is completed. The typed "FOU" is kept and "ntain" is added
    // after it, so the cursor moves from 3 to 8 and " rest" stays after it.
    set_line("FOU rest", 3);
    press("&complete-word");
    EXPECT_EQ(line(), "FOUntain rest");
    EXPECT_EQ(edit_cursor, 8);
}

TEST_F(Edit, ShortWordsAndCommandsAreNoCandidatesButCommandNamesAre)
{
    // Neither "ab" nor the entered "#qui" becomes a candidate, as the checks below show.
    enter({"ab cd", "#qui"});
    set_line("a", 1);
    press("&complete-word");
    EXPECT_EQ(line(), "a");  // "ab" is too short
    set_line("#q", 2);
    press("&complete-word");
    // Command names are candidates too. "#rebindA" becomes "#rebindALL" because the name continues
    // the typed text.
    EXPECT_EQ(line(), "#qui");  // a command name, not the entered #qui
    set_line("#al", 3);
    press("&complete-word");
    EXPECT_EQ(line(), "#alias");
    set_line("#rebindA", 8);
    press("&complete-word");
    EXPECT_EQ(line(), "#rebindALL");
}

TEST_F(Edit, CompleteWordOffersEachWordOnce)
{
    // The word "orc" was entered twice but is offered once, in the place of its newest use, before
    // "ogre".
    enter({"orc", "ogre", "orc"});
    set_line("o", 1);
    const char *expected[] = {"orc", "ogre", "o"};
    for (const char *e : expected) {
        press("&complete-word");
        EXPECT_EQ(line(), e);
    }
}

TEST_F(Edit, AddAndAddStaticGiveCandidates)
{
    // Both the #add word and the #addstatic word are offered: "zebra" first, then "zulu", then the
    // typed "z".
    run_line("#add zebra zz", 1);
    run_line("#addstatic zulu", 1);
    set_line("z", 1);
    const char *expected[] = {"zebra", "zulu", "z"};
    for (const char *e : expected) {
        press("&complete-word");
        EXPECT_EQ(line(), e);
    }
}

TEST_F(Edit, RemovingDuplicatesDoesNotShrinkTheRing)
{
    // Only one "dup" is offered, so the ten adds left two live words.
    words_add_recent("aaa", 3);
    for (int i = 0; i < 10; i++)
        words_add_recent("dup", 3);
    set_line("du", 2);
    press("&complete-word");
    EXPECT_EQ(line(), "dup");
    // Two words are left and 4094 more fill all 4096 slots: the oldest
    // survives only if the nine freed slots were used again.
    for (int i = 0; i < WORD_SLOTS - 2; i++) {
        std::string w = "w" + std::to_string(i);
        words_add_recent(w.c_str(), (int)w.size());
    }
    // The last function is reset so that this completion does not continue the earlier cycle on
    // "du".
    edit_last_function = EDIT_COMMAND;
    set_line("aa", 2);
    press("&complete-word");
    EXPECT_EQ(line(), "aaa");
    // one more word overwrites it
    words_add_recent("w-last", 6);
    edit_last_function = EDIT_COMMAND;
    set_line("aa", 2);
    press("&complete-word");
    EXPECT_EQ(line(), "aa");
}

TEST_F(Edit, RecentWordsAreListedOldestFirst)
{
    // Entered lines are split into words, and the callback gets them from oldest to newest.
    enter({"kill orc", "open door"});
    std::vector<std::string> words;
    words_recent_each([](const char *w, void *data) { ((std::vector<std::string> *)data)->push_back(w); },
                      &words);
    EXPECT_EQ(words, (std::vector<std::string>{"kill", "orc", "open", "door"}));
}

TEST_F(Edit, CompleteWordRespectsTheLineLimit)
{
    words_add_recent("abcdef", 6);
    // The line is 4090 x's, a space and "ab", with the cursor at its end, 4093. Completing to
    // "abcdef" would add 4 bytes and make 4097, so the line stays unchanged.
    set_line(std::string(4090, 'x') + " ab", 4093);
    press("&complete-word");
    EXPECT_EQ(edit_length, 4093);  // 4097 bytes would not fit
}

TEST_F(Edit, EnterLineSendsRecordsAndPreparesTheNextLine)
{
    LoopbackServer server;
    ASSERT_TRUE(connect_core_to(server));
    CoreHarness::take_output();
    set_line("say hi", 2);
    // The whole line is sent even though the cursor is at 2. The echo ends with the highlight end.
    // Then the line is cleared and stored, and the function is recorded as the last one.
    press("&enter-line");
    // The tick sends the queued text, and wait_for(7) waits for the 7 bytes of "say hi\n".
    core_tick();
    EXPECT_EQ(server.wait_for(7), "say hi\n");
    EXPECT_EQ(CoreHarness::take_output(), "say hi\033[0m\n");
    EXPECT_EQ(line(), "");
    EXPECT_STREQ(history_entry(1), "say hi");
    EXPECT_EQ(edit_last_function, EDIT_ENTER_LINE);

    // a command's showing form becomes the next line, cursor at its end
    set_line("#bind KP8", 0);
    // #bind KP8 with no definition shows the binding as text. That text is placed in the buffer as
    // the next line, and next_input is left empty.
    press("&enter-line");
    EXPECT_EQ(line(), "#bind KP8 ^[Ox=n");
    EXPECT_EQ(edit_cursor, edit_length);
    EXPECT_EQ(next_input[0], 0);

    // an &enter-line run by the entered line finds the line already taken
    set_line("#keyedit &enter-line", 0);
    // The #keyedit runs &enter-line while the line is being handled. That inner run finds the
    // buffer already empty and sends an empty line. The server's 8 bytes are the earlier "say
    // hi\n" plus this single "\n".
    press("&enter-line");
    core_tick();
    EXPECT_EQ(server.wait_for(8), "say hi\n\n");
}

TEST_F(Edit, NoEchoLineGoesOutUntouched)
{
    LoopbackServer server;
    ASSERT_TRUE(connect_core_to(server));
    CoreHarness::take_output();
    // With no echo, the line is sent byte for byte. The ';' and '#' are not parsed, nothing is
    // printed, and nothing is stored in the history.
    line_mode |= LINE_MODE_NO_ECHO;
    set_line("#secret;x", 3);
    press("&enter-line");
    // The flag is cleared at once, so the tick and the later tests run in normal echo mode.
    line_mode &= ~LINE_MODE_NO_ECHO;
    core_tick();
    EXPECT_EQ(server.wait_for(10), "#secret;x\n");
    EXPECT_EQ(CoreHarness::take_output(), "");
    EXPECT_EQ(history_entry(1), nullptr);
    EXPECT_EQ(line(), "");
}

TEST_F(Edit, EchoUsesTheInputHighlight)
{
    strcpy(hilite_start, "\033[1m");
    core_enter_line("#qui");
    // The echo is wrapped in the highlight start and end, and the output of the #qui command
    // follows it.
    EXPECT_EQ(CoreHarness::take_output(), "\033[1m#qui\033[0m\n#you have to write '#quit' - no less, to quit!\n");
}

}  // namespace
