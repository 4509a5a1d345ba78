// Definitions handed out as rows of name, command and on/off state, and
// the promise the managers build on: every command, run again after the
// definitions are gone, recreates the same rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kinds/actions.h"
#include "core/kinds/alias.h"
#include "core/core.h"
#include "core/kinds/keys.h"
#include "core/kinds/marks.h"
#include "core/base/state.h"
#include "core/kinds/subst.h"
#include "core/kinds/timers.h"
#include "core/lang/variables.h"
#include "core_harness.h"

namespace {

// A Row holds one exported definition. The == operator lets EXPECT_EQ compare rows, and << prints
// them in failure messages.
struct Row {
    std::string name;
    std::string command;
    bool enabled;
    bool operator==(const Row &o) const { return name == o.name && command == o.command && enabled == o.enabled; }
};

std::ostream &operator<<(std::ostream &out, const Row &r)
{
    return out << "{" << r.name << " | " << r.command << " | " << (r.enabled ? "on" : "off") << "}";
}

// The sink that export_definitions calls for each definition. user must point to the
// std::vector<Row> being filled, and any nonzero enabled value counts as on.
void collect(const char *name, const char *command, unsigned enabled, void *user)
{
    static_cast<std::vector<Row> *>(user)->push_back(Row{name, command, enabled != 0});
}

// Kind numbers as the cases use them: 1 aliases, 2 actions, 3 marks, 4 key bindings, 5 variables,
// 6 timers, 7 prompts, 8 substitutions.
std::vector<Row> rows_of(int kind)
{
    std::vector<Row> rows;
    export_definitions(kind, collect, &rows);
    return rows;
}

// Every kind empty, key bindings included (the defaults come back after).
void clear_all()
{
    CoreHarness::reset();
    bind_clear();
    timer_clear();
}

struct ExportTest : ::testing::Test {
    void SetUp() override { clear_all(); }
    void TearDown() override
    {
        clear_all();
        // clear_all removes the key bindings, so the defaults are bound again for the other tests.
        bind_defaults();
        CoreHarness::take_output();
    }
    static void run_all(const std::vector<std::string> &lines)
    {
        for (const std::string &line : lines)
            core_run_command(line.c_str());
        CoreHarness::take_output();
    }
};

// A Case gives a kind, the commands that define its entries, and the rows the export must produce.
struct Case {
    int kind;
    std::vector<std::string> define;
    std::vector<Row> rows;
};

// Timers are left out here: their delay counts down (see below).
const Case kCases[] = {
    {1,
     {"#alias kill=kill $1;get all corpse", "#alias kill@combat=k $0", "#alias heal=cast heal",
      "#alias a\\=b=say eq", "#alias caf\xC3\xA9=say ol\xC3\xA9"},
     {{"a=b", "#alias a\\=b=say eq", true},
      {"caf\xC3\xA9", "#alias caf\xC3\xA9=say ol\xC3\xA9", true},
      {"heal", "#alias heal=cast heal", true},
      {"kill", "#alias kill@combat=k $0", true}}},
    {2,
     {"#act hunger: You are hungry. = eat bread", "#act -slow@combat: & hits you = flee",
      "#act gold: /^(\\d+) gold/ = #var @gold = $1", "#gag spammy: A fly buzzes."},
     {{"hunger", "#act hunger: You are hungry. = eat bread", true},
      {"slow", "#act -slow@combat: &1 hits you = flee", false},
      {"gold", "#act gold: /^(\\d+) gold/ = #var @gold = $1", true},
      {"spammy", "#gag spammy: A fly buzzes.", true}}},
    {3,
     {"#mark dragon=bold red", "#mark ^You say=yellow on blue", "#mark %\\bup\\b=bold green", "#mark a\\=b=green"},
     {{"dragon", "#mark dragon=bold red", true},
      {"^You say", "#mark ^You say=yellow on blue", true},
      {"%\\bup\\b", "#mark %\\bup\\b=bold green", true},
      {"a=b", "#mark a\\=b=green", true}}},
    {4,
     {"#bind F5 ^[[15~=&prev-line", "#bind F6 ^[[17~=&insert-text hello there", "#bind Tab ^I=look",
      "#bind Del ^?=&del-char"},
     {{"Del", "#bind Del ^?=&del-char", true},
      {"F5", "#bind F5 ^[[15~=&prev-line", true},
      {"F6", "#bind F6 ^[[17~=&insert-text hello there", true},
      {"Tab", "#bind Tab ^I=look", true}}},
    {5,
     {"#var @hp = 120", "#var @mana = -3", "#var $target = orc", "#var $note = a\\;b \\{c\\} \\=d",
      "#var $cmd = \\!ls", "#var $greet = hi $target @hp", "#var $wide = \\ \\ two", "#var $accent = \xC3\xA9t\xC3\xA9"},
     {{"@hp", "#var @hp = 120", true},
      {"@mana", "#var @mana = -3", true},
      {"$accent", "#var $accent = \xC3\xA9t\xC3\xA9", true},
      {"$cmd", "#var $cmd = \\!ls", true},
      {"$greet", "#var $greet = hi \\$target \\@hp", true},
      {"$note", "#var $note = a\\;b \\{c\\} \\=d", true},
      {"$target", "#var $target = orc", true},
      {"$wide", "#var $wide = \\  two", true}}},
    {7,
     {"#prompt >+hp ^HP:=#isprompt", "#prompt %-menu@ui ^\\[Menu\\]=#isprompt 6",
      "#prompt >+paren (\"(x)\")=#isprompt"},
     {{"hp", "#prompt >+hp ^HP:=#isprompt", true},
      {"menu", "#prompt %-menu@ui ^\\[Menu\\]=#isprompt 6", false},
      {"paren", "#prompt >+paren (\"(x)\")=#isprompt", true}}},
    {8,
     {"#sub dragon = DRAGON", "#sub spam =", "#sub /(\\d+) gold/ = $1 coins"},
     {{"dragon", "#sub dragon = DRAGON", true},
      {"spam", "#sub spam =", true},
      {"/(\\d+) gold/", "#sub /(\\d+) gold/ = $1 coins", true}}},
};

TEST_F(ExportTest, EachKindExportsItsRowsAndTheyRecreateThemselves)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        clear_all();
        run_all(c.define);
        std::vector<Row> rows = rows_of(c.kind);
        EXPECT_EQ(rows, c.rows);

        clear_all();
        std::vector<std::string> commands;
        for (const Row &row : rows)
            commands.push_back(row.command);
        run_all(commands);
        // The rows' own commands are run on an emptied core, and they must produce identical rows.
        EXPECT_EQ(rows_of(c.kind), rows) << "run again, the commands do not recreate the rows";
    }
}

TEST_F(ExportTest, VariablesLeaveOutTheBuiltInsAndTheNumberedOnes)
{
    core_run_command("#var $0 = param");
    core_run_command("#var @-3 = 7");
    *prompt_text = dynstr_copy_text(*prompt_text, "HP:100>");
    *last_line_text = dynstr_copy_text(*last_line_text, "a line");
    // A text variable named "blank" (5 bytes) is created with no value.
    var_create("blank", 5, VAR_TEXT);  // a text variable that holds nothing
    CoreHarness::take_output();
    EXPECT_EQ(rows_of(5), (std::vector<Row>{{"$blank", "#var $blank = ", true}}));
    // run again, that row makes the same empty variable rather than delete it
    run_all({"#var $blank = "});
    EXPECT_EQ(rows_of(5), (std::vector<Row>{{"$blank", "#var $blank = ", true}}));
    // "=" at the very end still deletes
    run_all({"#var $blank ="});
    EXPECT_EQ(rows_of(5), std::vector<Row>{});
    // and on a core without it, the row makes it
    run_all({"#var $blank = "});
    EXPECT_EQ(rows_of(5), (std::vector<Row>{{"$blank", "#var $blank = ", true}}));
}

TEST_F(ExportTest, TimersCountDownAndStoppedOnesFollowWithMinusOne)
{
    run_all({"#in later (60000) say later", "#in soon (5000) say soon", "#in off (5000) say off",
             "#in off (-1)"});
    // Running timers come first, soonest to fire first. A stopped one follows with the delay -1
    // and is marked off.
    std::vector<Row> rows = rows_of(6);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "soon");
    EXPECT_EQ(rows[1].name, "later");
    EXPECT_EQ(rows[2], (Row{"off", "#in off (-1) say off", false}));
    for (int i = 0; i < 2; i++) {
        const Row &row = rows[i];
        EXPECT_TRUE(row.enabled);
        long ms = std::stol(row.command.substr(row.command.find('(') + 1));
        long full = i == 0 ? 5000 : 60000;
        EXPECT_GT(ms, 0);
        EXPECT_LE(ms, full);
        // The figure in parentheses must be the time left, more than 30 s short of neither 5000
        // nor 60000.
        EXPECT_GT(ms, full - 30000) << "the delay left, not some other figure";
        EXPECT_EQ(row.command.substr(row.command.find(')')), i == 0 ? ") say soon" : ") say later");
    }

    clear_all();
    std::vector<std::string> commands;
    for (const Row &row : rows)
        commands.push_back(row.command);
    run_all(commands);
    // Timers run again keep their names and on/off states. Only the stopped row is compared whole,
    // because the delays of the running ones keep counting down.
    std::vector<Row> again = rows_of(6);
    ASSERT_EQ(again.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(again[i].name, rows[i].name);
        EXPECT_EQ(again[i].enabled, rows[i].enabled);
    }
    EXPECT_EQ(again[2], rows[2]);
}

TEST_F(ExportTest, OverLongRowsAreCutAndUnknownKindsExportNothing)
{
    // A 10 KB action as long as the core keeps it, and an alias whose name
    // and body are longer than a row has room for.
    std::string body(10 * 1024, 'x');
    core_run_command(("#act big: a long one = say " + body).c_str());
    std::string name(5000, 'n');
    alias_add(name.c_str(), body.c_str());
    CoreHarness::take_output();

    std::vector<Row> actions = rows_of(2);
    ASSERT_EQ(actions.size(), 1u);
    // A command is cut to at most 8191 bytes and a name to 4095 bytes. The alias row is the full
    // command text cut at 8191.
    EXPECT_LE(actions[0].command.size(), 8191u);
    EXPECT_EQ(actions[0].command.compare(0, 26, "#act big: a long one = say"), 0);
    std::vector<Row> aliases = rows_of(1);
    ASSERT_EQ(aliases.size(), 1u);
    EXPECT_EQ(aliases[0].name, name.substr(0, 4095));
    EXPECT_EQ(aliases[0].command, ("#alias " + name + "=" + body).substr(0, 8191));

    // Kinds 0, 9 and -1 are not valid, so they produce no rows.
    for (int kind : {0, 9, -1})
        EXPECT_TRUE(rows_of(kind).empty()) << kind;
    export_definitions(1, nullptr, nullptr);  // no sink: nothing to call
}

}  // namespace
