// The expression evaluator: operator table, number bases, texts, word and
// character operators, assignments, error codes, and a bounded fuzz run.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/commands/handlers.h"
#include "core/core.h"
#include "core/run/dispatch.h"
#include "core/base/dynstr.h"
#include "core/lang/expr.h"
#include "core/lang/params.h"
#include "core/base/state.h"
#include "core/kinds/timers.h"
#include "core/lang/variables.h"
#include "core_harness.h"

namespace {

struct Result {
    int kind;
    long number;
    std::string text;
    int error;
    std::string rest;  // what follows the expression
};

// Runs one evaluation and packs every output into a Result. core_error is cleared before the call,
// so an error left by an earlier case cannot show up here. It is cleared again afterwards, so a
// failed case leaves nothing for the next command the test runs. The text is copied by its length,
// so control bytes such as region markers or ESC survive. rest is whatever eval_expression left p
// pointing at.
Result evaluate(const char *expression)
{
    core_error = 0;
    const char *p = expression;
    long number = 0;
    DynStr text = NULL;
    Result r;
    r.kind = eval_expression(&p, &number, &text);
    r.number = number;
    r.text.assign(dynstr_text(text), (size_t)dynstr_len(text));
    r.error = core_error;
    r.rest = p;
    dynstr_free(text);
    core_error = 0;
    return r;
}

// Gives -999999 for a variable that does not exist. A missing variable then fails an equality
// check instead of passing as 0.
long named_number(const char *name)
{
    long *v = var_find_number(name, (int)strlen(name));
    return v ? *v : -999999;
}

std::string named_text(const char *name)
{
    DynStr *t = var_find_text(name, (int)strlen(name));
    return t ? std::string(dynstr_text(*t), (size_t)dynstr_len(*t)) : "<none>";
}

// OPT_INFO is off so that reading an unknown variable prints no "#new variable" line into the
// output captured by later checks; the test for missing variables turns it back on.
struct Expr : ::testing::Test {
    void SetUp() override
    {
        CoreHarness::reset();
        options[OPT_INFO] = 0;
    }
};

// Each row fixes one result of the number operators. "1+2*3" and "2*3+1" both give 7, so * binds
// tighter than +. "10-3-2" is 5, so minus groups from the left. "~1&3" is 2, so unary operators
// bind tightest. "1,2" gives the right operand. The overflow rows show 32-bit wrapping:
// 2147483647+1 becomes -2147483648, 65536*65536 becomes 0, and 1<<33 gives 2. Dividing the minimum
// value by -1 gives the minimum back, with no error.
TEST_F(Expr, NumbersFollowPriorityAndAssociativity)
{
    struct {
        const char *expression;
        long value;
    } cases[] = {
        {"1+2*3", 7},         {"2*3+1", 7},          {"10-3-2", 5},        {"(1+2)*3", 9},
        {"-7%3", 2},          {"7%-3", 1},           {"-7%-3", -4},        {"-7/2", -3},
        {"5^^0", 5},          {"5^^1", 0},           {"0^^1", 1},          {"2||0", 1},
        {"2&&3", 1},          {"2&&0", 0},           {"6|1", 7},           {"6^3", 5},
        {"6&3", 2},           {"1<<33", 2},          {"-8>>1", -4},        {"1<2", 1},
        {"2<=1", 0},          {"3>2", 1},            {"2>=2", 1},          {"2==2", 1},
        {"2!=2", 0},          {"!0", 1},             {"!7", 0},            {"~0", -1},
        {"-(3)", -3},         {"+4", 4},             {"- -4", 4},          {"1+2==3", 1},
        {"1,2", 2},           {"2147483647+1", -2147483647L - 1},          {"65536*65536", 0},
        {"(-2147483647-1)/-1", -2147483647L - 1},    {"(-2147483647-1)%-1", 0},
        {"  3  *  ( 2 )  ", 6}, {"1<2==1", 1},       {"!1+1", 1},          {"~1&3", 2},
    };
    // Every check streams the expression, so a failure names the row it came from.
    for (auto &c : cases) {
        Result r = evaluate(c.expression);
        EXPECT_EQ(r.error, 0) << c.expression;
        EXPECT_EQ(r.kind, EXPR_NUMBER) << c.expression;
        EXPECT_EQ(r.number, c.value) << c.expression;
    }
}

// An error of 0 means the text must parse, and then its number is compared. 26 is the code the
// ErrorCodes table names ERR_BAD_DIGIT for the same "2#z". "4294967296" is 2^32 and wraps to 0
// without an error. A lone "#" gives 0, also without an error.
TEST_F(Expr, NumberBases)
{
    struct {
        const char *expression;
        long value;
        int error;
    } cases[] = {
        {"#ff", 255, 0},   {"##10", 16, 0}, {"2#101", 5, 0},   {"16#FF", 255, 0}, {"16#ff", 255, 0},
        {"8#9", 9, 0},     {"2#z", 0, 26},  {"123abc", 0, 26}, {"36#z", 35, 0},   {"#", 0, 0},
        {"007", 7, 0},     {"4294967296", 0, 0},
    };
    for (auto &c : cases) {
        Result r = evaluate(c.expression);
        EXPECT_EQ(r.error, c.error) << c.expression;
        // The number is compared only when no error is expected; a failed evaluation's number is
        // not part of what these rows pin down.
        if (!c.error) {
            EXPECT_EQ(r.number, c.value) << c.expression;
        }
    }
}

// Word operators count from 1. For "a b c", ": 2" is "b", ":> 2" is "b c" and ":< 2" is "a b".
// Asking for word 4 of three words gives "" for ":", ":>" and "<:", but the whole text for ":<"
// and ">:". The character operators behave the same way on "abc". "*65" turns a code into the
// character "A", and "%42" turns a number into its decimal text. noattr gives the attribute reset
// sequence.
TEST_F(Expr, TextsAndTheirOperators)
{
    struct {
        const char *expression;
        const char *text;
    } cases[] = {
        {"\"a b c\" : 2", "b"},       {"\"a b c\" :> 2", "b c"},  {"\"a b c\" :< 2", "a b"},
        {"\"a b c\" >: 2", "b c"},    {"\"a b c\" <: 2", "a b"},  {"\"a b c\" : 4", ""},
        {"\"a b c\" :> 4", ""},       {"\"a b c\" :< 4", "a b c"}, {"\"a b c\" >: 4", "a b c"},
        {"\"a b c\" <: 4", ""},       {"\"  a  b  \" : 1", "a"},   {"\"  a  b  \" <: 1", "  a  b"},
        {"\"abc\" . 2", "b"},         {"\"abc\" . 4", ""},        {"\"abc\" .< 2", "ab"},
        {"\"abc\" .< 9", "abc"},      {"\"abc\" .> 2", "bc"},     {"\"abc\" .> 4", ""},
        {"\"abc\" <. 2", "ab"},       {"\"abc\" <. 4", ""},       {"\"abc\" >. 2", "bc"},
        {"\"abc\" >. 9", "abc"},      {"\"ab\"+\"cd\"", "abcd"},  {"\"ab\"*3", "ababab"},
        {"\"ab\"*0", ""},             {"*65", "A"},               {"%42", "42"},
        {"\"a\\\"b\"", "a\"b"},       {"\"a\\\\b\"", "a\\b"},     {"noattr", "\033[27m\033[0m"},
        {"\"x\" + %(1+1)", "x2"},     {"\"\"", ""},
    };
    for (auto &c : cases) {
        Result r = evaluate(c.expression);
        EXPECT_EQ(r.error, 0) << c.expression;
        EXPECT_EQ(r.kind, EXPR_TEXT) << c.expression;
        EXPECT_EQ(r.text, c.text) << c.expression;
    }
}

// Found by fuzz/expr: a long repetition grew its text in small steps, so
// its time went with the square of its length (seconds for this one under
// the sanitizer). Its value, and the length limit, are checked here.
TEST_F(Expr, LongRepetitionsAreWhole)
{
    // The noattr sequence is 9 bytes, so 18821 copies make 169389 bytes. The loop below rebuilds
    // the expected text one copy at a time.
    Result r = evaluate("noattr*18821");
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.text.size(), size_t(9) * 18821);
    std::string expected;
    for (int i = 0; i < 18821; i++)
        expected += "\033[27m\033[0m";
    EXPECT_EQ(r.text, expected);
    // Two bytes times 2000000000 asks for 4000000000 bytes; this must be refused with
    // ERR_TOO_LONG.
    EXPECT_EQ(evaluate("\"ab\"*2000000000").error, ERR_TOO_LONG);
}

// The text of an expression with the bytes it took from captured text
// between region markers, as a brace form puts it into a command.
std::string with_regions(const std::string &expression)
{
    // A NULL first argument starts a new string. The length is passed separately, so the
    // expression needs no terminating NUL. On failure the function returns "error N" instead of
    // the text, so the comparison shows the code.
    core_error = 0;
    DynStr out = expr_append_value(NULL, expression.data(), (int)expression.size());
    std::string text(dynstr_text(out), (size_t)dynstr_len(out));
    dynstr_free(out);
    return core_error ? "error " + std::to_string(core_error) : text;
}

// Joins and repetitions keep which bytes came from captured text, block by
// block: a captured byte stays one wherever the text is copied to.
TEST_F(Expr, JoinedAndRepeatedTextsKeepTheirCapturedBytes)
{
    // The \001 and \002 pairs bracket captured bytes; they do not count as characters.
    // "\001b\002"*3 gives "\001bbb\002", so neighbouring captured blocks merge into one region. In
    // the last row the repeated text is x,y,z,x,y,z with y and z captured. ".>3" keeps z,x,y,z, so
    // the result is z captured, x plain, then yz captured.
    struct {
        const char *expression;
        const char *regions;
    } cases[] = {
        {"\"a\"+\"\001b\002\"", "a\001b\002"},
        {"\"\001b\002\"+\"a\"", "\001b\002a"},
        {"(\"a\"+\"\001b\002\")*3", "a\001b\002a\001b\002a\001b\002"},
        {"(\"\001b\002\"+\"cd\")*2+\"\001e\002\"", "\001b\002cd\001b\002cd\001e\002"},
        {"\"\001b\002\"*3", "\001bbb\002"},
        {"\"\001b\002\"+\"\001c\002\"", "\001bc\002"},
        {"\"a\"*2+\"b\"", "aab"},
        {"(\"a\"+\"\001b\002\")*0+\"\001c\002\"", "\001c\002"},
        {"(\"x\001yz\002\"*2).>3", "\001z\002x\001yz\002"},
    };
    for (auto &c : cases)
        EXPECT_EQ(with_regions(c.expression), c.regions) << c.expression;
}

// Found by fuzz/expr: a nest of parentheses, each joining a captured text
// to a repetition, copied texts near the length limit at every level and
// marked their bytes one at a time (seconds under the sanitizer). It ends
// at the limit as it always did.
TEST_F(Expr, NestedJoinsNearTheLimitEndAtIt)
{
    // The limit is set to 1 MiB for this test and put back at the end. Only EXPECT checks come
    // before the restore, so it always runs.
    int saved_limit = dynstr_limit;
    dynstr_limit = 1048576;
    std::string nest = "*11+(*23+*0*9*9*9*11+(*23+*1*1*9*9*11+(*9*11+(*23+*1*1*9*9*11+(*23+*1*1*9*9*99*9*11+("
                       "*23+*1*1*9*9*11+(*9*11+(*23+*1*1*9*23+*1*1*9*9*9*9+*0*9*9*9*11+(*23+*1*1*9*9*11+(*9*19*"
                       "11+(*23+*1*1*9*9*9*9*9+*0*9*9*9*11+(*23+*1*1*9*9*11+(*9*19*11+(*23+*1*1*9*9*9*9+*0*9*9*"
                       "9*11+(*23+*1*1*9*9*11+(*9*11+(*23+*1*1*9*9*11+(*23+*1*1*9*9*99*9*11+(*23+*1*1*9*9*11+(*9"
                       "*11+(*23+*1*19*11+(*23+*1*1*9*9*9*9+*11+(*9*10+(*23+*1*1*9*9*11+(*29*9+\001\n1";
    // This fuzz-found nest must end as an error value carrying ERR_TOO_LONG.
    Result r = evaluate(nest.c_str());
    EXPECT_EQ(r.kind, EXPR_ERROR);
    EXPECT_EQ(r.error, ERR_TOO_LONG);
    // a small nest of the same shape fits, and keeps its captured byte
    std::string shallower = "*65+(*66+*67*1*3*3*11+(*68*9+\"\001L\002\"))";
    // *65 is "A" and *66 is "B". *67*1*3*3*11 repeats "C" 1*3*3*11 = 99 times, and *68*9 gives
    // nine "D". The captured "L" keeps its markers at the end.
    EXPECT_EQ(with_regions(shallower), "AB" + std::string(99, 'C') + std::string(9, 'D') + "\001L\002");
    dynstr_limit = saved_limit;
}

// Every operator's text stays under the length limit, but one expression
// may make only so much text (32 texts at the limit in all; a comma only
// passes a text on):
// a chain of a thousand joins of a long text took seconds.
TEST_F(Expr, AnExpressionCopiesTextsNearTheLimitOnlySoOften)
{
    // With a 65536-byte limit, each "$long+\"y\"" makes a 65001-byte text. With 30 joins after the
    // assignment the chain succeeds and the comma passes on the last join. A 31st join turns the
    // whole expression into ERR_TOO_LONG.
    int saved_limit = dynstr_limit;
    dynstr_limit = 65536;
    std::string chain = "$long=\"x\"*65000";
    for (int i = 0; i < 30; i++)
        chain += ",$long+\"y\"";
    Result r = evaluate(chain.c_str());
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.text, std::string(65000, 'x') + "y");
    chain += ",$long+\"y\"";
    r = evaluate(chain.c_str());
    EXPECT_EQ(r.kind, EXPR_ERROR);
    EXPECT_EQ(r.error, ERR_TOO_LONG);
    // the bound is for one expression: the next starts afresh
    EXPECT_EQ(evaluate("$long+\"y\"").text.size(), size_t(65001));
    dynstr_limit = 0;  // no limit set: no bound either
    EXPECT_EQ(evaluate(chain.c_str()).error, 0);
    dynstr_limit = saved_limit;
}

// Text comparisons and "-" give numbers: "-" gives -1, 0 or 1 by order. "?" gives the 1-based
// position of the right text in the left, or 0: "abcabc"?"ca" is 3. An empty needle is found at 1
// in "abc" but gives 0 in "". "%" reads a leading number and ignores the rest, so " -12x" gives
// -12. "\377" > "a" is 1, so bytes compare as unsigned (255 > 97).
TEST_F(Expr, TextsGiveNumbers)
{
    struct {
        const char *expression;
        long value;
    } cases[] = {
        {"\"abc\"<\"abd\"", 1},     {"\"ab\"<\"abc\"", 1},    {"\"abc\"==\"abc\"", 1}, {"\"b\"-\"a\"", 1},
        {"\"a\"-\"a\"", 0},         {"\"a\"-\"b\"", -1},      {"\"abcabc\"?\"ca\"", 3}, {"\"abc\"?\"x\"", 0},
        {"\"abc\"?\"\"", 1},        {"\"\"?\"\"", 0},         {":?\"a b c\"", 3},      {":?\"\"", 0},
        {".?\"hello\"", 5},         {"*\"A\"", 65},           {"*\"\"", 0},            {"%\" -12x\"", -12},
        {"%\"\"", 0},               {"\"\\377\" > \"a\"", 1}, {"rand 1", 0},
    };
    for (auto &c : cases) {
        Result r = evaluate(c.expression);
        EXPECT_EQ(r.error, 0) << c.expression;
        EXPECT_EQ(r.kind, EXPR_NUMBER) << c.expression;
        EXPECT_EQ(r.number, c.value) << c.expression;
    }
}

// In program mode, parentheses and operator signs split words, so "x+y-z" has 3 words. In normal
// mode it is one word, while ";" still splits "a;b".
TEST_F(Expr, WordOperatorsFollowTheDelimiterMode)
{
    delim_mode = DELIM_PROGRAM;
    EXPECT_EQ(evaluate("\"a(b)c\" : 2").text, "b");
    EXPECT_EQ(evaluate(":?\"x+y-z\"").number, 3);
    delim_mode = DELIM_NORMAL;
    EXPECT_EQ(evaluate(":?\"x+y-z\"").number, 1);
    EXPECT_EQ(evaluate("\"a;b\" : 2").text, "b");
}

// Every row must come back as EXPR_ERROR with exactly its code. Empty input, "()" and an unknown
// word all give ERR_NO_VALUE. Mixing a text and a number in one operator gives ERR_SYNTAX.
// "timerx" is ERR_NO_OPERATOR.
TEST_F(Expr, ErrorCodes)
{
    struct {
        const char *expression;
        int error;
    } cases[] = {
        {"7/0", ERR_DIV_BY_ZERO},        {"7%0", ERR_DIV_BY_ZERO},          {"1 2", ERR_NO_OPERATOR},
        {"1+", ERR_NO_VALUE},            {"", ERR_NO_VALUE},                {"()", ERR_NO_VALUE},
        {"x", ERR_NO_VALUE},             {"\"abc", ERR_SYNTAX},             {"1+\"a\"", ERR_SYNTAX},
        {"\"a\"*\"b\"", ERR_SYNTAX},     {"1=2", ERR_SYNTAX},               {"-\"a\"", ERR_SYNTAX},
        {"\"ab\"*-1", ERR_OUT_OF_RANGE}, {"\"abc\".0", ERR_OUT_OF_RANGE},   {"\"abc\":0", ERR_OUT_OF_RANGE},
        {"rand 0", ERR_OUT_OF_RANGE},    {"@10", ERR_OUT_OF_RANGE},         {"$-51", ERR_OUT_OF_RANGE},
        {"@\"x y\"", ERR_BAD_VARIABLE_NAME}, {"$\"1a\"", ERR_BAD_VARIABLE_NAME}, {"attr 5", ERR_STRING_EXPECTED},
        {"2#z", ERR_BAD_DIGIT},          {"5++", ERR_SYNTAX},               {"++5", ERR_SYNTAX},
        {"\"a\"<1", ERR_SYNTAX},         {"1 . 2", ERR_SYNTAX},             {"(1]", ERR_NO_OPERATOR},
        {"timerx", ERR_NO_OPERATOR},
    };
    for (auto &c : cases) {
        Result r = evaluate(c.expression);
        EXPECT_EQ(r.kind, EXPR_ERROR) << c.expression;
        EXPECT_EQ(r.error, c.error) << c.expression;
    }
}

TEST_F(Expr, StacksHoldAHundredEntries)
{
    // Ninety-nine unclosed parentheses still evaluate, since a missing ")" at the end is accepted
    // (see "(8" below). 101 nested parentheses overflow the stack.
    std::string ninety_nine = std::string(99, '(') + "1";
    EXPECT_EQ(evaluate(ninety_nine.c_str()).error, 0);
    std::string too_deep = std::string(101, '(') + "1" + std::string(101, ')');
    EXPECT_EQ(evaluate(too_deep.c_str()).error, ERR_MATH_STACK_OVERFLOW);
    // "@a" followed by 100 "=@a" leaves 101 references waiting for the right-grouping assignment;
    // that must overflow as well.
    std::string chain = "@a";
    for (int i = 0; i < 100; i++)
        chain += "=@a";
    EXPECT_EQ(evaluate(chain.c_str()).error, ERR_MATH_STACK_OVERFLOW);
}

TEST_F(Expr, TheExpressionEndsWhereTheCommandTakesOver)
{
    struct {
        const char *expression;
        long value;
        const char *rest;
    } cases[] = {
        {"1+2) say", 3, ") say"}, {"(1+2)) x", 3, ") x"}, {"4;5", 4, ";5"},
        {"6] x", 6, "] x"},       {"7} x", 7, "} x"},    {"(8", 8, ""},
        {"\"a;b\" . 2;", 0, ";"},
    };
    // A ")" with no matching "(", or a ";", "]" or "}", ends the expression and is left in rest.
    // The quoted ";" in the last row does not end it. That row gives a text, so its 0 is never
    // compared.
    for (auto &c : cases) {
        Result r = evaluate(c.expression);
        EXPECT_EQ(r.error, 0) << c.expression;
        EXPECT_EQ(r.rest, c.rest) << c.expression;
        if (r.kind == EXPR_NUMBER) {
            EXPECT_EQ(r.number, c.value) << c.expression;
        }
    }
}

TEST_F(Expr, AssignmentsOnReferences)
{
    // Assignment groups from the right: @b gets 3 first, then @a gets the value of that
    // assignment.
    EXPECT_EQ(evaluate("@a=@b=3").number, 3);
    EXPECT_EQ(named_number("a"), 3);
    EXPECT_EQ(named_number("b"), 3);

    evaluate("@x=7");
    // A compound assignment that divides by zero reports the error and leaves @x at 7.
    EXPECT_EQ(evaluate("@x/=0").error, ERR_DIV_BY_ZERO);
    EXPECT_EQ(named_number("x"), 7);
    EXPECT_EQ(evaluate("@x%=0").error, ERR_DIV_BY_ZERO);
    EXPECT_EQ(named_number("x"), 7);

    struct {
        const char *expression;
        long result;
        long stored;
    } steps[] = {
        {"@n=5", 5, 5},   {"@n++", 5, 6},    {"++@n", 7, 7},   {"@n--", 7, 6},   {"--@n", 5, 5},
        {"@n+=3", 8, 8},  {"@n-=1", 7, 7},   {"@n*=2", 14, 14}, {"@n/=4", 3, 3}, {"@n%=2", 1, 1},
        {"@n|=6", 7, 7},  {"@n&=5", 5, 5},   {"@n^=1", 4, 4},  {"@n<<=2", 16, 16}, {"@n>>=3", 2, 2},
        {"@n||=0", 1, 1}, {"@n&&=0", 0, 0},  {"@n=5", 5, 5},   {"@n^^=0", 1, 1}, {"@n^^=1", 0, 0},
        {"@n^^=1", 1, 1},
    };
    // Each step runs on the @n left by the step before, so the table order matters. Postfix "@n++"
    // returns 5 and stores 6; prefix "++@n" returns and stores 7.
    for (auto &s : steps) {
        Result r = evaluate(s.expression);
        EXPECT_EQ(r.error, 0) << s.expression;
        EXPECT_EQ(r.number, s.result) << s.expression;
        EXPECT_EQ(named_number("n"), s.stored) << s.expression;
    }

    EXPECT_EQ(evaluate("$s=\"ab\"").text, "ab");
    EXPECT_EQ(evaluate("$s+=\"cd\"").text, "abcd");
    EXPECT_EQ(evaluate("$s*=2").text, "abcdabcd");
    EXPECT_EQ(named_text("s"), "abcdabcd");
    EXPECT_EQ(evaluate("$s=$s").text, "abcdabcd");
    EXPECT_EQ(evaluate("$s+=$s").text, "abcdabcdabcdabcd");
    // Operators that do not apply to texts, and assignments across kinds, are syntax errors. The
    // check at the end confirms none of them changed $s.
    EXPECT_EQ(evaluate("$s-=\"a\"").error, ERR_SYNTAX);
    EXPECT_EQ(evaluate("$s=1").error, ERR_SYNTAX);
    EXPECT_EQ(evaluate("@n=\"a\"").error, ERR_SYNTAX);
    EXPECT_EQ(named_text("s"), "abcdabcdabcdabcd");
}

TEST_F(Expr, PrefixReferencesReachNumberedAndNamedVariables)
{
    // "@-1" writes numbered variable -1 and "$(-50)" numbered text -50. ErrorCodes shows "$-51" is
    // out of range.
    EXPECT_EQ(evaluate("@-1=5").number, 5);
    EXPECT_EQ(*numvar_number(-1), 5);
    EXPECT_EQ(evaluate("$(-50)=\"low\"").text, "low");
    EXPECT_EQ(std::string(dynstr_text(*numvar_text(-50))), "low");
    EXPECT_EQ(evaluate("@\"made\"=9").number, 9);
    EXPECT_EQ(named_number("made"), 9);
    EXPECT_EQ(evaluate("@(\"ma\"+\"de\")+1").number, 10);
    EXPECT_EQ(evaluate("$\"last_line\"").kind, EXPR_TEXT);
    // @0..@9 are the running frame's parameters
    EXPECT_EQ(evaluate("@3=4").number, 4);
    EXPECT_EQ(param_frame()->number[3], 4);
}

TEST_F(Expr, ReadingAMissingVariableCreatesIt)
{
    // The first take_output drains anything already printed, so the next comparison sees only the
    // creation messages.
    options[OPT_INFO] = 1;
    CoreHarness::take_output();
    EXPECT_EQ(evaluate("@fresh").number, 0);
    EXPECT_EQ(evaluate("$other").text, "");
    EXPECT_EQ(evaluate("@\"third\"").number, 0);
    EXPECT_EQ(CoreHarness::take_output(), "#new variable: @fresh\n#new variable: $other\n#new variable: @third\n");
    // The variable now exists, so reading it again prints nothing.
    EXPECT_EQ(evaluate("@fresh").number, 0);
    EXPECT_EQ(CoreHarness::take_output(), "");
}

TEST_F(Expr, RandomStaysBelowItsOperand)
{
    bool seen[5] = {};
    // With 500 draws, each of the five values must appear. The chance that one never does is about
    // 5·0.8^500, which is negligible.
    for (int i = 0; i < 500; i++) {
        Result r = evaluate("rand 5");
        ASSERT_EQ(r.error, 0);
        ASSERT_GE(r.number, 0);
        ASSERT_LT(r.number, 5);
        seen[r.number] = true;
    }
    for (bool s : seen)
        EXPECT_TRUE(s);
}

TEST_F(Expr, BuiltInValues)
{
    Result timer = evaluate("timer");
    EXPECT_EQ(timer.kind, EXPR_NUMBER);
    EXPECT_GE(timer.number, 0);
    Result map = evaluate("map");
    EXPECT_EQ(map.kind, EXPR_TEXT);
    // The map text may be empty, but any letter in it must be one of n, s, e, w, u or d.
    EXPECT_EQ(map.text.find_first_not_of("nsewud"), std::string::npos);
    EXPECT_EQ(evaluate("attr \"\"").text, "");
}

TEST_F(Expr, AttrGivesTheSequenceOfAnAttributeText)
{
    // Colour and style come out as separate sequences, colour first. "on" joins a foreground and
    // background into one sequence, and "none" gives an empty text.
    EXPECT_EQ(evaluate("attr \"bold red\"").text, "\033[31m\033[1m");
    EXPECT_EQ(evaluate("attr \"yellow on blue\"").text, "\033[33;44m");
    EXPECT_EQ(evaluate("attr \"none\"").text, "");
    EXPECT_EQ(evaluate("attr \"bold\" + noattr").text, "\033[1m\033[27m\033[0m");
    EXPECT_EQ(evaluate("attr \"purple\"").error, ERR_BAD_ATTRIBUTE);
    EXPECT_EQ(evaluate("attr \"red on\"").error, ERR_BAD_ATTRIBUTE);
    EXPECT_EQ(evaluate("attr 3").error, ERR_STRING_EXPECTED);
}

TEST_F(Expr, DebugReportsEveryResult)
{
    options[OPT_DEBUG] = 1;
    evaluate("3+4");
    evaluate("\"ab\"");
    evaluate("\"\"");
    evaluate("1+");
    // The four results print in call order; the failed "1+" prints "not available".
    EXPECT_EQ(CoreHarness::take_output(), "#result: 7\n#result: ab\n#result empty\n#result not available\n");
}

TEST_F(Expr, OutputsFollowTheCallersRequest)
{
    const char *p = "40+2";
    DynStr text = NULL;
    long number = 0;
    // When only a text output is given, a number result is still reported as EXPR_NUMBER and its
    // digits go into the text.
    EXPECT_EQ(eval_expression(&p, NULL, &text), EXPR_NUMBER);
    EXPECT_STREQ(dynstr_text(text), "42");
    p = "\"x\"";
    EXPECT_EQ(eval_expression(&p, &number, NULL), EXPR_TEXT);
    p = "@z=4";
    // With both outputs NULL the expression still runs, so the assignment to @z happens.
    EXPECT_EQ(eval_expression(&p, NULL, NULL), EXPR_NUMBER);
    EXPECT_EQ(named_number("z"), 4);
    dynstr_free(text);
}

TEST_F(Expr, BraceFormInsertsTheValue)
{
    DynStr out = dynstr_copy_text(NULL, "v=");
    // The length 3 leaves out the ")", so only "6*7" is evaluated and "42" is appended.
    out = expr_append_value(out, "6*7)", 3);
    EXPECT_EQ(core_error, 0);
    EXPECT_STREQ(dynstr_text(out), "v=42");
    // A failed evaluation leaves out unchanged. The test clears core_error itself after each
    // expected error, so the next check sees only its own code.
    out = expr_append_value(out, "1 2", 3);
    EXPECT_EQ(core_error, ERR_NO_OPERATOR);
    EXPECT_STREQ(dynstr_text(out), "v=42");
    core_error = 0;
    out = expr_append_value(out, "1)", 2);
    EXPECT_EQ(core_error, ERR_MISSING_LEFT_PAREN);
    core_error = 0;
    dynstr_free(out);
}

TEST_F(Expr, HashParenCommand)
{
    struct {
        const char *typed;
        const char *printed;
    } cases[] = {
        {"#(@hp = 45)", ""},
        {"# (@hp += 1)", ""},
        {"#(@hp = 5 1)", "#(): #error: operator expected.\n"},
        {"#(@hp = 1", "#(): #error: missing right parenthesis.\n"},
        {"#(7/0)", "#(): #error: division by zero.\n"},
    };
    for (auto &c : cases) {
        core_run_command(c.typed);
        EXPECT_EQ(CoreHarness::take_output(), c.printed) << c.typed;
    }
    // Only the first two commands change @hp, 45 and then 46; the three that fail leave it alone.
    EXPECT_EQ(named_number("hp"), 46);
    char text[] = "x";
    // The handler takes a char *, so the argument is a writable array. Without a "(" it reports a
    // missing left parenthesis.
    cmd_expression(text);
    EXPECT_EQ(CoreHarness::take_output(), "#(): #error: missing left parenthesis.\n");
}

// Fragments that random joining combines into operators, prefixes, bases, quotes, variables and
// the bytes that end an expression.
const char *const fuzz_pieces[] = {
    "1",    "0",      "-",     "+",    "*",   "/",   "%",   "(",  ")",  "\"",   "\"a b\"", "@a",   "$b",
    "@",    "$",      "=",     "+=",   "*=",  "<<",  ">>=", "^^", "||", "&&",   ":<",     ":>",   "<:",
    ">:",   ".<",     ".>",    "<.",   ">.",  ":",   ".",   "?",  ":?", ".?",   "!",      "~",    "++",
    "--",   ",",      "#",     "#ff",  "2#",  "rand", "attr", "timer", "map", "noattr", " ",  ";",    "]",
    "}",    "\\",    "z",     "-1",   "10",  "9999999999", "\"\\\"", "@_x", "\"bold\"", "{", "$1", "@-50",
};

// Builds a text from 1 to pieces fragments, each picked uniformly from the table.
std::string fuzz_text(std::mt19937 &random, int pieces)
{
    const int count = sizeof fuzz_pieces / sizeof fuzz_pieces[0];
    std::string text;
    int n = 1 + (int)(random() % pieces);
    for (int i = 0; i < n; i++)
        text += fuzz_pieces[random() % count];
    return text;
}

// Random expression texts: the evaluator must end every one with a result
// or an error of its table, never crash, hang or leak.
TEST_F(Expr, FuzzedTextsNeverCrash)
{
    // A fixed seed makes any failing text repeatable. The 64 KiB limit keeps random repetitions
    // short. Resetting variables every 1000 rounds stops the table growing with random names.
    std::mt19937 random(12345);
    int saved_limit = dynstr_limit;
    dynstr_limit = 1 << 16;
    for (int round = 0; round < 20000; round++) {
        std::string expression = fuzz_text(random, 12);
        Result r = evaluate(expression.c_str());
        // A result is either an error value or free of any error code. Codes stay inside the table
        // and are never ERR_INTERNAL, and an error value always carries a nonzero code.
        ASSERT_TRUE(r.kind == EXPR_ERROR || r.error == 0) << expression;
        ASSERT_TRUE(r.error >= 0 && r.error < ERR_COUNT && r.error != ERR_INTERNAL) << expression;
        if (r.kind == EXPR_ERROR) {
            ASSERT_NE(r.error, 0) << expression;
        }
        if (round % 1000 == 0)
            variables_reset();
    }
    dynstr_limit = saved_limit;
    CoreHarness::take_output();
}

// The same texts inside the commands that read expressions: no crash, and
// every parameter frame a command takes is given back.
TEST_F(Expr, FuzzedCommandArgumentsNeverCrash)
{
    std::mt19937 random(777);
    int saved_limit = dynstr_limit;
    dynstr_limit = 1 << 16;
    for (int round = 0; round < 3000; round++) {
        std::string a = fuzz_text(random, 6), b = fuzz_text(random, 6);
        // Each line goes to the handler at the same index below. The lines hold only the argument
        // text, without a command name.
        std::string lines[] = {
            "(" + a + ")",
            "(" + a + ") #(@fz+=1)",
            "(" + a + ") #(@fz+=1); #else #(@fz-=1)",
            "(;" + a + ";" + b + ") #(@fz+=1)",
            "@fz=(" + a + ")",
            "$(" + a + ")=x",
            "@" + a + "=1",
            "t" + std::to_string(round % 7) + " (" + a + ") #(@fz+=1)",
        };
        void (*handlers[])(char *) = {cmd_expression, cmd_if, cmd_if, cmd_for, cmd_var, cmd_var, cmd_var, cmd_in};
        for (int i = 0; i < 8; i++) {
            // Handlers take a char *, so each line is copied into a writable, NUL-terminated
            // buffer.
            std::vector<char> text(lines[i].begin(), lines[i].end());
            text.push_back(0);
            core_error = 0;
            handlers[i](text.data());
            // Every parameter frame a command took must be given back, whether it succeeded or
            // failed.
            ASSERT_EQ(param_depth, 0) << lines[i];
            ASSERT_TRUE(core_error >= 0 && core_error < ERR_COUNT && core_error != ERR_INTERNAL) << lines[i];
        }
        // The lines use seven timer names from round % 7; timers and variables are cleared every
        // 500 rounds and again at the end.
        if (round % 500 == 0) {
            variables_reset();
            timer_clear();
        }
    }
    core_error = 0;
    timer_clear();
    dynstr_limit = saved_limit;
    CoreHarness::take_output();
}

}  // namespace
