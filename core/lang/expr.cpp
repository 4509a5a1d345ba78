/*
 * Evaluates the expression language with an operator-precedence parser that keeps one operator
 * stack and one value stack, giving a number or a text and assigning variables along the way. Each
 * evaluation parses twice: first dry, checking syntax with placeholder values, then for real, so a
 * malformed expression changes nothing. Values track which of their bytes came from captured text,
 * through a flag and an optional per-byte mask that joins, repeats and slices carry forward. The
 * file-scope result_mask and expr_literal_result pass that knowledge from evaluate to
 * eval_command_text and expr_append_value, which rebuild literal regions from it.
 */
#include "core/lang/expr.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/screen/message.h"
#include "core/screen/attr.h"
#include "core/base/clock.h"
#include "core/lang/automap.h"
#include "core/base/state.h"
#include "core/text/text.h"
#include "core/lang/variables.h"
#include "core/text/literal.h"

// Both stacks hold at most this many entries; longer chains or deeper nesting fail with a stack
// overflow error.
enum { STACK_MAX = 100 };

// The reference types keep a variable index in number and read the variable when used, so
// assignments and ++ can write through them.
enum ValueType { V_NONE = 0, V_NUMBER = 1, V_TEXT = 2, V_NUMBER_REF = 3, V_TEXT_REF = 4 };

// One entry of the value stack. A text is owned by its entry; a reference
// holds the variable index. Which bytes of a text came from captured text:
// none when `literal` is false; all when it is true and `mask` is null;
// else those whose mask byte is 1 (the mask, owned by the entry, is kept
// only for a text that mixes both).
struct Value {
    int type;
    long number;
    DynStr text;
    bool literal;  // a text that holds captured text
    unsigned char *mask;
};

// evaluate resets this flag on each call and sets it only for a text result that holds captured
// text.
bool expr_literal_result;

// The codes index ops, and their ranges matter: binary treats OP_ASSIGN..OP_MOD_ASSIGN as
// assignments and every code from OP_TO_WORD up as needing a text on the left.
enum OpCode {
    OP_NONE = 0,
    OP_COMMA = 1,
    OP_ASSIGN = 2,
    OP_OR_ASSIGN, OP_XOR_ASSIGN, OP_AND_ASSIGN, OP_BIT_OR_ASSIGN, OP_BIT_XOR_ASSIGN, OP_BIT_AND_ASSIGN,
    OP_SHL_ASSIGN, OP_SHR_ASSIGN, OP_ADD_ASSIGN, OP_SUB_ASSIGN, OP_MUL_ASSIGN, OP_DIV_ASSIGN,
    OP_MOD_ASSIGN = 15,
    OP_OR = 16, OP_XOR, OP_AND, OP_BIT_OR, OP_BIT_XOR, OP_BIT_AND,
    OP_LESS = 22, OP_LESS_EQUAL, OP_GREATER, OP_GREATER_EQUAL, OP_EQUAL, OP_NOT_EQUAL,
    OP_SHL = 28, OP_SHR, OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD,
    OP_TO_WORD = 35, OP_FROM_WORD, OP_TO_WORD_FROM_END, OP_FROM_WORD_FROM_END,
    OP_TO_CHAR, OP_FROM_CHAR, OP_TO_CHAR_FROM_END, OP_FROM_CHAR_FROM_END,
    OP_WORD = 43, OP_CHAR, OP_FIND,
    OP_BINARY_END = 46,
    OP_OPEN = 47, OP_CLOSE, OP_NOT, OP_BIT_NOT, OP_PRE_INC, OP_POST_INC, OP_PRE_DEC, OP_POST_DEC,
    OP_CHR = 55, OP_STR, OP_RAND, OP_ATTR, OP_WORD_COUNT, OP_LENGTH,
    OP_PLUS = 61, OP_MINUS, OP_NUMBER_REF, OP_TEXT_REF,
    OP_START = 65, OP_END = 66,
    OP_COUNT
};

enum Syntax { BINARY, PREFIX, POSTFIX, INTERNAL };

// The operator table, one row per code:
//   text      how it is written ("" for the internal codes)
//   priority  higher binds tighter
//   left      left-associative (else right)
//   syntax    binary, prefix (before its operand) or postfix (after it)
struct OpInfo {
    const char *text;
    int priority;
    bool left;
    Syntax syntax;
};

// '(' and ')' have priority 0, so a closing parenthesis reduces down to its '(' and stops there.
// OP_END at -1 reduces everything, including an unclosed '(' that apply ignores. Prefix '*' is
// OP_CHR and prefix '%' is OP_STR; match_op tells them from binary '*' and '%' by the syntax it
// asks for. Assignments are right-associative, so a = b = 1 assigns b first.
static const OpInfo ops[OP_COUNT] = {
    {"", 0, false, INTERNAL},
    {",", 1, true, BINARY},
    {"=", 2, false, BINARY},
    {"||=", 2, false, BINARY},
    {"^^=", 2, false, BINARY},
    {"&&=", 2, false, BINARY},
    {"|=", 2, false, BINARY},
    {"^=", 2, false, BINARY},
    {"&=", 2, false, BINARY},
    {"<<=", 2, false, BINARY},
    {">>=", 2, false, BINARY},
    {"+=", 2, false, BINARY},
    {"-=", 2, false, BINARY},
    {"*=", 2, false, BINARY},
    {"/=", 2, false, BINARY},
    {"%=", 2, false, BINARY},
    {"||", 3, true, BINARY},
    {"^^", 4, true, BINARY},
    {"&&", 5, true, BINARY},
    {"|", 6, true, BINARY},
    {"^", 7, true, BINARY},
    {"&", 8, true, BINARY},
    {"<", 9, true, BINARY},
    {"<=", 9, true, BINARY},
    {">", 9, true, BINARY},
    {">=", 9, true, BINARY},
    {"==", 9, true, BINARY},
    {"!=", 9, true, BINARY},
    {"<<", 10, true, BINARY},
    {">>", 10, true, BINARY},
    {"+", 11, true, BINARY},
    {"-", 11, true, BINARY},
    {"*", 12, true, BINARY},
    {"/", 12, true, BINARY},
    {"%", 12, true, BINARY},
    {":<", 14, true, BINARY},
    {":>", 14, true, BINARY},
    {"<:", 14, true, BINARY},
    {">:", 14, true, BINARY},
    {".<", 14, true, BINARY},
    {".>", 14, true, BINARY},
    {"<.", 14, true, BINARY},
    {">.", 14, true, BINARY},
    {":", 14, true, BINARY},
    {".", 14, true, BINARY},
    {"?", 14, true, BINARY},
    {"", 0, false, INTERNAL},
    {"(", 0, false, PREFIX},
    {")", 0, false, POSTFIX},
    {"!", 13, false, PREFIX},
    {"~", 13, false, PREFIX},
    {"++", 13, false, PREFIX},
    {"++", 13, false, POSTFIX},
    {"--", 13, false, PREFIX},
    {"--", 13, false, POSTFIX},
    {"*", 13, false, PREFIX},
    {"%", 13, false, PREFIX},
    {"rand", 13, false, PREFIX},
    {"attr", 13, false, PREFIX},
    {":?", 14, true, PREFIX},
    {".?", 14, true, PREFIX},
    {"+", 15, false, PREFIX},
    {"-", 15, false, PREFIX},
    {"@", 15, false, PREFIX},
    {"$", 15, false, PREFIX},
    {"", -1, false, INTERNAL},
    {"", -1, false, INTERNAL},
};

// A dry parser checks the syntax only: operators give placeholder values
// and no variable is created or changed.
struct Parser {
    const char *p;
    int op_stack[STACK_MAX];
    int op_count;
    Value values[STACK_MAX];
    int value_count;
    // The count of '(' not yet closed, which at_end uses to decide whether a closing bracket ends
    // the expression.
    int depth;
    bool dry;
    long long text_made;  // bytes of text the operators have made so far
};

// One pass may make at most this many texts at the length limit in all. Each
// operator's text stays under the limit, but a line can hold a thousand
// operators, each copying a text near it (a chain of joins, a nest of
// parentheses), which took seconds; no real expression comes near.
enum { TEXT_WORK_LIMITS = 32 };

// Sets the error and returns false, so callers can write return fail(code).
static bool fail(int code)
{
    core_error = code;
    return false;
}

// Frees only what the value owns: a number or reference has no text, though any mask is freed. The
// value is left empty, so dropping it again does nothing.
static void drop(Value *v)
{
    if (v->type == V_TEXT)
        dynstr_free(v->text);
    free(v->mask);
    v->type = V_NONE;
    v->text = NULL;
    v->mask = NULL;
}

// Numbers are wrapped to 32 bits whenever a value is built; the mask, left out of the initialiser,
// is null.
static Value number_value(long n) { return Value{V_NUMBER, wrap32(n), NULL, false}; }
static Value text_value(DynStr s, bool literal = false) { return Value{V_TEXT, 0, s, literal}; }

// Does the value's text hold captured text? Numbers never do.
static bool is_literal(const Value *v)
{
    // A text reference asks the variable's single flag, so a referenced text counts as all
    // captured or none.
    if (v->type == V_TEXT)
        return v->literal;
    if (v->type == V_TEXT_REF) {
        DynStr *p = var_text((int)v->number);
        return p && var_text_is_literal(p);
    }
    return false;
}

// ---- which bytes are captured ---------------------------------------------

// Keeps the mask only while the text mixes captured and other bytes. Mask
// bytes are 0 or 1, so two byte searches tell which it is: a text near the
// length limit is joined many times in one expression, and a loop over its
// bytes for each join made the evaluation slow.
static void settle_mask(Value *r, int length)
{
    // A value without a mask is already settled: its flag alone speaks for every byte.
    if (!r->mask)
        return;
    bool any_set = memchr(r->mask, 1, (size_t)length) != NULL;
    bool any_clear = memchr(r->mask, 0, (size_t)length) != NULL;
    // Examples: marks 1,1,0 keep the mask with literal true; marks 0,0 free it and set literal
    // false; marks 1,1 free it with literal true.
    if (!any_set || !any_clear) {
        free(r->mask);
        r->mask = NULL;
        r->literal = any_set;
    } else {
        r->literal = true;
    }
}

// Fills n bytes at `to` with copies of the first `piece` bytes already
// there, doubling the copied run each step.
static void fill_repeating(char *to, long long piece, long long n)
{
    // Example: piece 2, n 7 copies 2 bytes (have 4), then 3 bytes (have 7). Each step copies no
    // more than is already there, so source and destination never overlap.
    long long have = piece;
    while (have < n) {
        long long step = have < n - have ? have : n - have;
        memcpy(to + have, to, (size_t)step);
        have += step;
    }
}

// The marks of the first n bytes of v, written to `to`.
static void copy_marks(unsigned char *to, const Value *v, int n)
{
    // Without a mask every byte gets the value's overall flag.
    if (v->mask)
        memcpy(to, v->mask, (size_t)n);
    else
        memset(to, is_literal(v) ? 1 : 0, (size_t)n);
}

// Gives r, whose text is `count` copies of the first n bytes followed by
// the m bytes of b, the marks of those bytes. False when memory runs out.
static bool mark_joined(Value *r, const Value *a, int n, long count, const Value *b, int m)
{
    // An empty side adds no bytes, so its flag is ignored.
    bool has_a = n > 0 && count > 0, has_b = b && m > 0;
    bool la = has_a && is_literal(a), lb = has_b && is_literal(b);
    free(r->mask);
    r->mask = NULL;
    r->literal = la || lb;
    // No mask is needed when neither side has one and the present sides agree, as for a captured
    // text joined to an empty one.
    if (!(has_a && a->mask) && !(has_b && b->mask) && (!has_a || !has_b || la == lb))
        return true;  // all captured or none
    // Example: 3 bytes of a repeated twice plus 4 bytes of b give a 10-byte mask, with a's marks
    // at 0..2, copied to 3..5, and b's at 6..9.
    long long total = (long long)n * count + m;
    r->mask = (unsigned char *)malloc((size_t)total + 1);
    if (!r->mask)
        return fail(ERR_NO_MEMORY);
    if (has_a) {
        copy_marks(r->mask, a, n);
        fill_repeating((char *)r->mask, n, (long long)n * count);
    }
    if (has_b)
        copy_marks(r->mask + (long long)n * count, b, m);
    settle_mask(r, (int)total);
    return true;
}

// The marks of bytes [from, from + n) of a for r, a slice of its text.
static bool mark_slice(Value *r, const Value *a, int from, int n)
{
    free(r->mask);
    r->mask = NULL;
    // An empty slice is never captured, and an unmasked source leaves the slice with the source's
    // flag alone.
    r->literal = is_literal(a) && n > 0;
    if (!a->mask || n == 0)
        return true;
    r->mask = (unsigned char *)malloc((size_t)n + 1);
    if (!r->mask)
        return fail(ERR_NO_MEMORY);
    memcpy(r->mask, a->mask + from, (size_t)n);
    settle_mask(r, n);
    return true;
}

// ---- reading values -----------------------------------------------------

static bool as_number(const Value *v, long *out)
{
    // A number reference whose variable var_number cannot find reads as 0 rather than failing.
    if (v->type == V_NUMBER) {
        *out = v->number;
        return true;
    }
    if (v->type == V_NUMBER_REF) {
        long *p = var_number((int)v->number);
        *out = p ? *p : 0;
        return true;
    }
    return false;
}

// A text reference yields the variable's own bytes without a copy, so the caller must not free
// them.
static bool as_text(const Value *v, const char **text, int *length)
{
    DynStr s;
    if (v->type == V_TEXT) {
        s = v->text;
    } else if (v->type == V_TEXT_REF) {
        DynStr *p = var_text((int)v->number);
        s = p ? *p : NULL;
    } else {
        return false;
    }
    *text = dynstr_text(s);
    *length = dynstr_len(s);
    return true;
}


// A fresh owned copy of bytes; false with the error code set.
static bool copy_text(const char *text, int length, Value *out)
{
    // Failure is detected through core_error, not through the returned pointer.
    DynStr s = dynstr_copy_bytes(NULL, text, length);
    if (core_error)
        return false;
    *out = text_value(s);
    return true;
}

// ---- stacks -------------------------------------------------------------

static bool push_value(Parser *ps, Value v)
{
    // The value is freed when it cannot be pushed, so the caller never keeps ownership after this
    // call.
    if (ps->value_count >= STACK_MAX) {
        drop(&v);
        return fail(ERR_MATH_STACK_OVERFLOW);
    }
    ps->values[ps->value_count++] = v;
    return true;
}

static bool pop_value(Parser *ps, Value *v)
{
    if (ps->value_count <= 0)
        return fail(ERR_MATH_STACK_UNDERFLOW);
    *v = ps->values[--ps->value_count];
    return true;
}

static bool push_op(Parser *ps, int op)
{
    if (ps->op_count >= STACK_MAX)
        return fail(ERR_MATH_STACK_OVERFLOW);
    ps->op_stack[ps->op_count++] = op;
    return true;
}

// ---- words and characters ------------------------------------------------

static bool is_delimiter(char c, const char *set, int set_length)
{
    // With an empty delimiter set no byte splits words, so the whole text is one word.
    return set_length > 0 && memchr(set, c, (size_t)set_length) != NULL;
}

// Bounds of word n (1-based) counted from the start, or from the end when
// `from_end`; false when the text has fewer words.
static bool find_word(const char *s, int length, long n, bool from_end, int *start, int *end)
{
    // Example when space is a delimiter, text "  ab cd": word 1 from the start is [2,4) and word 1
    // from the end is [5,7). Leading and trailing delimiters are skipped on both sides.
    int set_length;
    const char *set = delim_set(&set_length);
    long seen = 0;
    if (!from_end) {
        int i = 0;
        while (i < length) {
            while (i < length && is_delimiter(s[i], set, set_length))
                i++;
            if (i >= length)
                break;
            int w = i;
            while (i < length && !is_delimiter(s[i], set, set_length))
                i++;
            if (++seen == n) {
                *start = w;
                *end = i;
                return true;
            }
        }
        return false;
    }
    int i = length;
    while (i > 0) {
        while (i > 0 && is_delimiter(s[i - 1], set, set_length))
            i--;
        if (i <= 0)
            break;
        int e = i;
        while (i > 0 && !is_delimiter(s[i - 1], set, set_length))
            i--;
        if (++seen == n) {
            *start = i;
            *end = e;
            return true;
        }
    }
    return false;
}

// A word begins at each non-delimiter byte that follows a delimiter or the start of the text.
static long count_words(const char *s, int length)
{
    int set_length;
    const char *set = delim_set(&set_length);
    long count = 0;
    bool in_word = false;
    for (int i = 0; i < length; i++) {
        bool word_char = !is_delimiter(s[i], set, set_length);
        if (word_char && !in_word)
            count++;
        in_word = word_char;
    }
    return count;
}

// The word and character operators: A op n.
static bool cut_text(int op, const Value *a, const char *s, int length, long n, Value *r)
{
    // n counts from 1, and 0 or less is an out-of-range error. A word or character that does not
    // exist leaves from and to at 0, an empty text, unless a case below chooses the whole text
    // instead.
    if (n < 1)
        return fail(ERR_OUT_OF_RANGE);
    int from = 0, to = 0;
    int start, end;
    switch (op) {
    // :< keeps up to the end of word n, or the whole text when there are fewer words.
    case OP_TO_WORD:  // :<
        to = find_word(s, length, n, false, &start, &end) ? end : length;
        break;
    // :> keeps from word n to the end, or nothing when there are fewer words.
    case OP_FROM_WORD:  // :>
        if (find_word(s, length, n, false, &start, &end)) {
            from = start;
            to = length;
        }
        break;
    case OP_WORD:  // :
        if (find_word(s, length, n, false, &start, &end)) {
            from = start;
            to = end;
        }
        break;
    // >: keeps from the start of the nth word from the end, or the whole text when there are fewer
    // words.
    case OP_FROM_WORD_FROM_END:  // >:
        from = find_word(s, length, n, true, &start, &end) ? start : 0;
        to = length;
        break;
    // <: keeps up to the end of the nth word from the end, or nothing when there are fewer words.
    case OP_TO_WORD_FROM_END:  // <:
        if (find_word(s, length, n, true, &start, &end))
            to = end;
        break;
    // .< keeps the first n bytes: "hello" .< 2 is "he", and any n beyond the length keeps
    // everything.
    case OP_TO_CHAR:  // .<
        to = n < length ? (int)n : length;
        break;
    // .> keeps from byte n on: "hello" .> 2 is "ello"; past the end it is empty.
    case OP_FROM_CHAR:  // .>
        if (n <= length) {
            from = (int)n - 1;
            to = length;
        }
        break;
    // <. drops the last n-1 bytes: "hello" <. 2 is "hell".
    case OP_TO_CHAR_FROM_END:  // <.
        if (n <= length)
            to = length - (int)n + 1;
        break;
    // >. keeps the last n bytes: "hello" >. 2 is "lo".
    case OP_FROM_CHAR_FROM_END:  // >.
        from = n < length ? length - (int)n : 0;
        to = length;
        break;
    // . is byte n alone: "hello" . 2 is "e".
    case OP_CHAR:  // .
        if (n <= length) {
            from = (int)n - 1;
            to = (int)n;
        }
        break;
    }
    // The slice's marks are cut from a's at the same offsets.
    return copy_text(s + from, to - from, r) && mark_slice(r, a, from, to - from);
}

// Byte-wise order of two texts: the common length first, then the shorter
// is smaller. Negative, 0 or positive.
static long compare_texts(const char *a, int na, const char *b, int nb)
{
    // Bytes compare as unsigned, so "ab" against "abc" gives -1 and "b" against "a" gives 1.
    int common = na < nb ? na : nb;
    for (int i = 0; i < common; i++)
        if (a[i] != b[i])
            return (long)(unsigned char)a[i] - (long)(unsigned char)b[i];
    return (long)na - (long)nb;
}

static bool repeat_text(const char *s, int length, long count, DynStr *out)
{
    // The product is formed in 64 bits, so a large count cannot wrap before the length check. A
    // zero count or an empty text gives a null DynStr.
    if (count < 0)
        return fail(ERR_OUT_OF_RANGE);
    long long total = (long long)length * count;
    if (total > INT_MAX - 1024)
        return fail(ERR_TOO_LONG);
    DynStr r = NULL;
    if (total > 0) {
        // Sized once and filled in place: appending piece by piece would let
        // the string shrink back and grow again in small steps, which made
        // a long repetition take time in the square of its length.
        r = dynstr_set_length(NULL, (int)total);
        if (core_error) {
            dynstr_free(r);
            return false;
        }
        // Only the first copy is placed by hand; fill_repeating then doubles it to the full
        // length.
        memcpy(r, s, (size_t)length);
        fill_repeating(r, length, total);
    }
    *out = r;
    return true;
}

// ---- operator semantics -------------------------------------------------

static bool compare_result(int op, long c)
{
    // The default covers OP_NOT_EQUAL; both callers pass only the six comparison codes.
    switch (op) {
    case OP_LESS: return c < 0;
    case OP_LESS_EQUAL: return c <= 0;
    case OP_GREATER: return c > 0;
    case OP_GREATER_EQUAL: return c >= 0;
    case OP_EQUAL: return c == 0;
    default: return c != 0;
    }
}

// The arithmetic of a binary operator on two numbers (also the compound
// assignments, which pass the plain operator).
static bool number_op(int op, long a, long b, long *r)
{
    switch (op) {
    case OP_OR: *r = (a || b) ? 1 : 0; break;
    // ^^ with b zero passes a through unchanged, so 5 ^^ 0 is 5; with b set it gives 1 when a is
    // zero and 0 otherwise.
    case OP_XOR: *r = b ? (a ? 0 : 1) : a; break;
    case OP_AND: *r = (a && b) ? 1 : 0; break;
    case OP_BIT_OR: *r = a | b; break;
    case OP_BIT_XOR: *r = a ^ b; break;
    case OP_BIT_AND: *r = a & b; break;
    // Shift counts use only their low 5 bits, so 1 << 33 is 2; the left shift is done unsigned and
    // wrapped back to 32 bits.
    case OP_SHL: *r = wrap32((long long)((unsigned)a << (b & 31))); break;
    // The right shift works on a signed 32-bit int.
    case OP_SHR: *r = (long)((int)a >> (b & 31)); break;
    case OP_ADD: *r = wrap32((long long)a + b); break;
    case OP_SUB: *r = wrap32((long long)a - b); break;
    case OP_MUL: *r = wrap32((long long)a * b); break;
    case OP_DIV:
        if (b == 0)
            return fail(ERR_DIV_BY_ZERO);
        *r = wrap32((long long)a / b);
        break;
    case OP_MOD: {
        if (b == 0)
            return fail(ERR_DIV_BY_ZERO);
        // For a positive divisor the remainder is made non-negative: -7 % 3 is -1 in C, then 2.
        long long m = (long long)a % b;
        if (m < 0)
            m += b;
        *r = wrap32(m);
        break;
    }
    case OP_LESS: case OP_LESS_EQUAL: case OP_GREATER: case OP_GREATER_EQUAL: case OP_EQUAL: case OP_NOT_EQUAL:
        *r = compare_result(op, a < b ? -1 : a > b ? 1 : 0) ? 1 : 0;
        break;
    default: return fail(ERR_SYNTAX);
    }
    return true;
}

// The binary operator a compound assignment stands for.
static int plain_op_of(int op)
{
    switch (op) {
    case OP_OR_ASSIGN: return OP_OR;
    case OP_XOR_ASSIGN: return OP_XOR;
    case OP_AND_ASSIGN: return OP_AND;
    case OP_BIT_OR_ASSIGN: return OP_BIT_OR;
    case OP_BIT_XOR_ASSIGN: return OP_BIT_XOR;
    case OP_BIT_AND_ASSIGN: return OP_BIT_AND;
    case OP_SHL_ASSIGN: return OP_SHL;
    case OP_SHR_ASSIGN: return OP_SHR;
    case OP_ADD_ASSIGN: return OP_ADD;
    case OP_SUB_ASSIGN: return OP_SUB;
    case OP_MUL_ASSIGN: return OP_MUL;
    case OP_DIV_ASSIGN: return OP_DIV;
    case OP_MOD_ASSIGN: return OP_MOD;
    default: return OP_NONE;
    }
}

static bool assign(int op, Value *a, Value *b, Value *r)
{
    // A numeric target accepts only a number; a compound operator computes from the variable's
    // current value through number_op.
    if (a->type == V_NUMBER_REF) {
        long value;
        if (!as_number(b, &value))
            return fail(ERR_SYNTAX);
        long *target = var_number((int)a->number);
        if (!target)
            return fail(ERR_INTERNAL);
        if (op != OP_ASSIGN) {
            long old = *target;
            if (op == OP_XOR_ASSIGN && value == 0)
                value = old != 0;  // stores whether the old value was set
            else if (!number_op(plain_op_of(op), old, value, &value))
                return false;
        }
        *target = wrap32(value);
        *r = number_value(*target);
        return true;
    }
    if (a->type != V_TEXT_REF)
        return fail(ERR_SYNTAX);
    DynStr *target = var_text((int)a->number);
    if (!target)
        return fail(ERR_INTERNAL);
    DynStr result = NULL;
    const char *s;
    int n = 0;
    long count;
    // A text target accepts = and += with a text and *= with a count; any other pairing is a
    // syntax error.
    if (op == OP_ASSIGN && as_text(b, &s, &n)) {
        result = dynstr_copy_bytes(NULL, s, n);
    } else if (op == OP_ADD_ASSIGN && as_text(b, &s, &n)) {
        result = dynstr_copy_bytes(NULL, dynstr_text(*target), dynstr_len(*target));
        result = dynstr_append_bytes(result, s, n);
    } else if (op == OP_MUL_ASSIGN && as_number(b, &count)) {
        if (!repeat_text(dynstr_text(*target), dynstr_len(*target), count, &result))
            return false;
    } else {
        return fail(ERR_SYNTAX);
    }
    // The result is built apart from the variable, so an error while building it returns before
    // the variable is touched.
    if (core_error) {
        dynstr_free(result);
        return false;
    }
    // the variable gets one copy and the expression another
    DynStr stored = dynstr_copy_bytes(*target, dynstr_text(result), dynstr_len(result));
    if (core_error) {
        dynstr_free(result);
        return false;
    }
    *target = stored;
    // the variable keeps one flag for all its text; the expression's copy
    // knows which of its bytes are captured
    Value old = text_value(NULL, var_text_is_literal(target));
    // For += the old part is the result less the appended n bytes: "ab" += "cd" gives 4 - 2 = 2.
    int old_length = dynstr_len(result) - (op == OP_ADD_ASSIGN ? n : 0);
    // The variable is flagged when b is captured, or, for += and *=, when its old text was.
    bool literal = is_literal(b) || (op != OP_ASSIGN && old.literal);
    var_text_set_literal(target, literal);
    *r = text_value(result, literal);
    if (op == OP_ASSIGN)
        return mark_slice(r, b, 0, n);
    if (op == OP_ADD_ASSIGN)
        return mark_joined(r, &old, old_length, 1, b, n);
    // *= needs no mask: the variable's text was all captured or none, and so is its repetition.
    return true;
}

static bool binary(int op, Value *a, Value *b, Value *r)
{
    // The comma discards a and moves b into r, clearing b so the caller's drop does not free the
    // text r now holds.
    if (op == OP_COMMA) {
        *r = *b;
        b->type = V_NONE;
        b->text = NULL;
        b->mask = NULL;
        return true;
    }
    if (op >= OP_ASSIGN && op <= OP_MOD_ASSIGN)
        return assign(op, a, b, r);

    long x, y;
    const char *s, *t;
    int ns, nt;
    // Two numbers, or number references, use integer arithmetic; the cut and find operators need a
    // text on the left and are refused.
    if (as_number(a, &x) && as_number(b, &y)) {
        if (op >= OP_TO_WORD)
            return fail(ERR_SYNTAX);
        long value;
        if (!number_op(op, x, y, &value))
            return false;
        *r = number_value(value);
        return true;
    }
    if (as_text(a, &s, &ns) && as_text(b, &t, &nt)) {
        switch (op) {
        case OP_LESS: case OP_LESS_EQUAL: case OP_GREATER: case OP_GREATER_EQUAL: case OP_EQUAL: case OP_NOT_EQUAL:
            *r = number_value(compare_result(op, compare_texts(s, ns, t, nt)) ? 1 : 0);
            return true;
        // Text minus text is their comparison as a number: "b" - "a" is 1.
        case OP_SUB:
            *r = number_value(compare_texts(s, ns, t, nt));
            return true;
        case OP_ADD: {
            DynStr joined = dynstr_copy_bytes(NULL, s, ns);
            joined = dynstr_append_bytes(joined, t, nt);
            if (core_error) {
                dynstr_free(joined);
                return false;
            }
            *r = text_value(joined);
            return mark_joined(r, a, ns, 1, b, nt);
        }
        case OP_FIND: {
            // bytes_find's index is made 1-based, and a negative index (not found) gives 0.
            int at = bytes_find(s, ns, t, nt);
            *r = number_value(at < 0 ? 0 : at + 1);
            return true;
        }
        default: return fail(ERR_SYNTAX);
        }
    }
    if (as_text(a, &s, &ns) && as_number(b, &y)) {
        if (op == OP_MUL) {
            DynStr repeated;
            if (!repeat_text(s, ns, y, &repeated))
                return false;
            *r = text_value(repeated);
            // The repeated text's marks are a's marks copied y times.
            return mark_joined(r, a, ns, y, NULL, 0);
        }
        // With a text on the left and a number on the right, only * (repeat) and the cuts apply; a
        // number on the left with a text on the right falls through to a syntax error.
        if (op >= OP_TO_WORD && op <= OP_CHAR) {
            return cut_text(op, a, s, ns, y, r);
        }
    }
    return fail(ERR_SYNTAX);
}

// A reference to the variable named by a number or a text operand.
static bool make_reference(int op, const Value *v, Value *r)
{
    char sigil = op == OP_NUMBER_REF ? '@' : '$';
    int kind = op == OP_NUMBER_REF ? VAR_NUMBER : VAR_TEXT;
    long n;
    const char *s;
    int length;
    // A number selects a numbered variable in NUMVAR_MIN..NUMVAR_MAX directly. A text must be a
    // valid name and is looked up, or created on first use.
    if (as_number(v, &n)) {
        if (n < NUMVAR_MIN || n > NUMVAR_MAX)
            return fail(ERR_OUT_OF_RANGE);
    } else if (as_text(v, &s, &length)) {
        if (!var_valid_name(s, length))
            return fail(ERR_BAD_VARIABLE_NAME);
        NamedVar *var = var_lookup(s, length, kind);
        if (!var) {
            var = var_create(s, length, kind);
            if (!var)
                return false;
            if (opt(OPT_INFO))
                core_message("#new variable: %c%s\n", sigil, var->name);
        }
        n = var->index;
    } else {
        return fail(ERR_SYNTAX);
    }
    *r = Value{kind == VAR_NUMBER ? V_NUMBER_REF : V_TEXT_REF, n, NULL, false};
    return true;
}

// A uniform draw from 0..n-1 with the run-time library's generator.
static long random_below(long n)
{
    // Draws at or above the largest multiple of n that fits in RAND_MAX+1 are redrawn, so every
    // remainder is equally likely. Example with RAND_MAX+1 at 32768 and n 10: limit is 32760, and
    // draws 32760..32767 are redrawn.
    unsigned long range = (unsigned long)RAND_MAX + 1;
    unsigned long limit = range - range % (unsigned long)n;
    unsigned long r;
    do
        r = (unsigned long)rand();
    while (r >= limit);
    return (long)(r % (unsigned long)n);
}

// The escape sequence that selects the attributes a text names; an empty
// text stands for no attributes at all.
static bool attr_sequence(const char *text, int length, char *out)
{
    // The text is copied to add the terminating zero attr_parse reads; a negative result means an
    // unknown attribute. Only the starting sequence is returned, and the ending one is discarded.
    out[0] = 0;
    if (length == 0)
        return true;
    char *copy = (char *)malloc((size_t)length + 1);
    if (!copy)
        return fail(ERR_NO_MEMORY);
    memcpy(copy, text, (size_t)length);
    copy[length] = 0;
    int attribute = attr_parse(copy);
    free(copy);
    if (attribute < 0)
        return fail(ERR_BAD_ATTRIBUTE);
    char end[ATTR_SGR_SIZE];
    attr_to_sgr(attribute, out, end);
    return true;
}

// Numeric value of a text as atol reads it, wrapped to 32 bits.
static long text_to_number(const char *s, int length)
{
    // Example: "  -12ab" gives -12, and a text without leading digits gives 0. Digits build up in
    // unsigned, so an overlong number wraps rather than overflowing.
    int i = 0;
    while (i < length && isspace((unsigned char)s[i]))
        i++;
    bool negative = false;
    if (i < length && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    unsigned value = 0;
    while (i < length && isdigit((unsigned char)s[i]))
        value = value * 10u + (unsigned)(s[i++] - '0');
    return wrap32(negative ? -(long long)value : (long long)value);
}

static bool prefix(int op, Value *v, Value *r)
{
    long n;
    const char *s;
    int length;
    switch (op) {
    case OP_NOT: case OP_BIT_NOT: case OP_PLUS: case OP_MINUS:
        if (!as_number(v, &n))
            return fail(ERR_SYNTAX);
        *r = number_value(op == OP_NOT ? !n : op == OP_BIT_NOT ? ~n : op == OP_MINUS ? wrap32(-(long long)n) : n);
        return true;
    case OP_PRE_INC: case OP_PRE_DEC: case OP_POST_INC: case OP_POST_DEC: {
        // Increment and decrement need a numeric variable reference; the pre forms give the new
        // value and the post forms the old one.
        long *target = v->type == V_NUMBER_REF ? var_number((int)v->number) : NULL;
        if (!target)
            return fail(ERR_SYNTAX);
        long old = *target;
        *target = wrap32((long long)old + (op == OP_PRE_INC || op == OP_POST_INC ? 1 : -1));
        *r = number_value(op == OP_PRE_INC || op == OP_PRE_DEC ? *target : old);
        return true;
    }
    // Prefix * converts both ways: a number becomes the one-byte text of its low 8 bits (321 gives
    // byte 65), and a text gives its first byte's code, or 0 when empty.
    case OP_CHR:
        if (as_number(v, &n)) {
            char c = (char)(n & 255);
            return copy_text(&c, 1, r);
        }
        if (as_text(v, &s, &length)) {
            *r = number_value(length > 0 ? (unsigned char)s[0] : 0);
            return true;
        }
        return fail(ERR_SYNTAX);
    // Prefix % converts both ways too: a number becomes its decimal text, and a text the number it
    // starts with.
    case OP_STR:
        if (as_number(v, &n)) {
            char digits[24];
            int k = snprintf(digits, sizeof digits, "%ld", n);
            return copy_text(digits, k, r);
        }
        if (as_text(v, &s, &length)) {
            *r = number_value(text_to_number(s, length));
            return true;
        }
        return fail(ERR_SYNTAX);
    case OP_RAND:
        if (!as_number(v, &n))
            return fail(ERR_SYNTAX);
        if (n < 1)
            return fail(ERR_OUT_OF_RANGE);
        *r = number_value(random_below(n));
        return true;
    // attr needs a text; a number is reported as string expected rather than as a syntax error.
    case OP_ATTR: {
        if (as_number(v, &n))
            return fail(ERR_STRING_EXPECTED);
        if (!as_text(v, &s, &length))
            return fail(ERR_SYNTAX);
        char sequence[ATTR_SGR_SIZE];
        if (!attr_sequence(s, length, sequence))
            return false;
        return copy_text(sequence, (int)strlen(sequence), r);
    }
    // :? counts words by the delimiter set, and .? counts bytes.
    case OP_WORD_COUNT: case OP_LENGTH:
        if (!as_text(v, &s, &length))
            return fail(ERR_SYNTAX);
        *r = number_value(op == OP_LENGTH ? length : count_words(s, length));
        return true;
    case OP_NUMBER_REF: case OP_TEXT_REF:
        return make_reference(op, v, r);
    }
    return fail(ERR_INTERNAL);
}

// Evaluates one operator taken off the operator stack.
static bool apply(Parser *ps, int op)
{
    if (op == OP_OPEN)
        return true;  // an unclosed '(' at the end; the caller checks its ')'
    Value a = {V_NONE, 0, NULL, false}, b = {V_NONE, 0, NULL, false}, r = {V_NONE, 0, NULL, false};
    bool ok;
    // A dry pass pops one operand, or two for a binary operator, and pushes a 0 placeholder, so
    // only stack depth and syntax are checked.
    if (ps->dry) {
        ok = pop_value(ps, &a) && (ops[op].syntax != BINARY || pop_value(ps, &b));
        drop(&a);
        drop(&b);
        return ok && push_value(ps, number_value(0));
    }
    if (ops[op].syntax == BINARY) {
        // b is popped first because it was pushed last.
        if (!pop_value(ps, &b))
            return false;
        if (!pop_value(ps, &a)) {
            drop(&b);
            return false;
        }
        ok = binary(op, &a, &b, &r);
    } else {
        if (!pop_value(ps, &a))
            return false;
        ok = prefix(op, &a, &r);
    }
    drop(&a);
    drop(&b);
    // Every text result counts toward the pass's work budget except the comma's, which only passes
    // on an existing text. Example with a limit of 1000: the texts made in one pass may total
    // 32000 bytes before the too-long error. A zero limit turns the check off.
    if (ok && r.type == V_TEXT && op != OP_COMMA) {
        ps->text_made += dynstr_len(r.text);
        if (dynstr_limit > 0 && ps->text_made > (long long)dynstr_limit * TEXT_WORK_LIMITS)
            ok = fail(ERR_TOO_LONG);
    }
    if (!ok) {
        drop(&r);
        return false;
    }
    return push_value(ps, r);
}

// Evaluates the operators that bind tighter than one of this priority.
static bool reduce(Parser *ps, int priority)
{
    // Pops while the top operator binds tighter, or equally for a left-associative one. In 1 - 2 -
    // 3 the first - is applied when the second arrives, giving -4; in a = b = 1 the first = waits.
    while (ps->op_count > 0) {
        const OpInfo &top = ops[ps->op_stack[ps->op_count - 1]];
        if (!(top.priority > priority || (top.priority == priority && top.left)))
            break;
        int op = ps->op_stack[--ps->op_count];
        if (!apply(ps, op))
            return false;
    }
    return true;
}

// ---- tokens -------------------------------------------------------------

static bool is_name_start(char c) { return isalpha((unsigned char)c) || c == '_'; }
static bool is_word_char(char c) { return isalnum((unsigned char)c) || c == '_'; }

// The longest operator of the given syntax written at p, or OP_NONE.
static int match_op(const char *p, Syntax syntax, int *length)
{
    // The longest match wins: at "<<=" the binary candidates are "<", "<<" and "<<=", and "<<=" is
    // taken.
    int best = OP_NONE, best_length = 0;
    for (int op = 1; op < OP_COUNT; op++) {
        if (ops[op].syntax != syntax)
            continue;
        int n = (int)strlen(ops[op].text);
        if (n > best_length && strncmp(p, ops[op].text, (size_t)n) == 0) {
            best = op;
            best_length = n;
        }
    }
    *length = best_length;
    return best;
}

// At depth 0 a closing bracket belongs to the surrounding text and ends the expression; inside
// parentheses a ')' must reach the operator phase as OP_CLOSE.
static bool at_end(const Parser *ps)
{
    char c = *ps->p;
    return c == 0 || c == ';' || (ps->depth == 0 && (c == ']' || c == '}' || c == ')'));
}

// A number: decimal, #hex, or base#digits (letters are digits 10 and up).
static bool read_number(Parser *ps)
{
    // Examples: "255" is 255, "#ff" is 255 and "2#101" is 5, the digits before '#' becoming the
    // base. A letter at or above the base is a bad-digit error, so "12a" fails. The unsigned value
    // is narrowed to int.
    const char *p = ps->p;
    unsigned value = 0, base = 10;
    bool digits = false;
    for (;; p++) {
        unsigned digit;
        if (*p == '#') {
            base = digits ? value : 16;
            value = 0;
            digits = false;
            continue;
        }
        if (isdigit((unsigned char)*p)) {
            digit = (unsigned)(*p - '0');
        } else if (isalpha((unsigned char)*p)) {
            digit = (unsigned)(tolower((unsigned char)*p) - 'a') + 10;
            if (digit >= base)
                return fail(ERR_BAD_DIGIT);
        } else {
            break;
        }
        value = value * base + digit;
        digits = true;
    }
    ps->p = p;
    return push_value(ps, number_value((long)(int)value));
}

// The closing quote is the first unescaped one; the bytes between are copied raw, then unescaped.
static bool read_string(Parser *ps)
{
    const char *open = ps->p + 1;
    const char *close = first_unescaped(open, '"');
    if (*close != '"')
        return fail(ERR_SYNTAX);  // unterminated: the literal is not accepted
    if (ps->dry) {
        ps->p = close + 1;
        return push_value(ps, number_value(0));
    }
    DynStr s = dynstr_copy_bytes(NULL, open, (int)(close - open));
    if (core_error) {
        dynstr_free(s);
        return false;
    }
    bool literal = false;
    unsigned char *mask = NULL;
    int n = dynstr_len(s);
    // When captured regions lie inside the quotes, literal_unescape marks each output byte that
    // came from one; those marks become the mask, and settle_mask drops it when they all agree.
    if (literal_holds(s, n)) {
        // captured text within the quotes: only its bytes are captured
        bool *inside = (bool *)malloc((size_t)n + 1);
        mask = (unsigned char *)malloc((size_t)n + 1);
        if (!inside || !mask) {
            free(inside);
            free(mask);
            dynstr_free(s);
            return fail(ERR_NO_MEMORY);
        }
        n = literal_unescape(s, n, &literal, inside);
        for (int i = 0; i < n; i++)
            mask[i] = inside[i];
        free(inside);
    } else if (s) {
        n = literal_unescape(s, n, &literal);
    }
    if (s)
        dynstr_truncate(s, n);
    ps->p = close + 1;
    Value v = text_value(s, literal);
    v.mask = mask;
    settle_mask(&v, n);
    return push_value(ps, v);
}

// Captured text standing as an operand (one region, or several next to each
// other): a number when it reads as one integer, else a text.
static bool read_literal(Parser *ps)
{
    // Adjacent regions are read as one operand. With the markers removed, a signed run of digits
    // with nothing but spaces around it becomes a number: " -42 " gives -42, while "42x" stays a
    // captured text.
    const char *start = ps->p;
    const char *p = start;
    while (*p == LIT_OPEN)
        p = literal_skip(p);
    ps->p = p;
    if (ps->dry)
        return push_value(ps, number_value(0));
    DynStr s = dynstr_copy_bytes(NULL, start, (int)(p - start));
    if (core_error) {
        dynstr_free(s);
        return false;
    }
    literal_strip_dynstr(s);
    const char *q = skip_spaces(dynstr_text(s));
    bool negative = *q == '-';
    if (*q == '-' || *q == '+')
        q++;
    if (isdigit((unsigned char)*q)) {
        unsigned value = 0;
        while (isdigit((unsigned char)*q))
            value = value * 10u + (unsigned)(*q++ - '0');
        if (!*skip_spaces(q)) {
            dynstr_free(s);
            return push_value(ps, number_value(wrap32(negative ? -(long long)value : (long long)value)));
        }
    }
    return push_value(ps, text_value(s, true));
}

// The name runs over letters, digits and underscores. An unknown name is created on first use,
// with a notice when the info option is on; a dry pass creates nothing.
static bool read_variable(Parser *ps)
{
    char sigil = *ps->p;
    const char *name = ps->p + 1;
    const char *end = name;
    while (is_word_char(*end))
        end++;
    int kind = sigil == '@' ? VAR_NUMBER : VAR_TEXT;
    int length = (int)(end - name);
    if (ps->dry) {
        ps->p = end;
        return push_value(ps, number_value(0));
    }
    NamedVar *var = var_lookup(name, length, kind);
    if (!var) {
        var = var_create(name, length, kind);
        if (!var)
            return false;
        if (opt(OPT_INFO))
            core_message("#new variable: %c%s\n", sigil, var->name);
    }
    ps->p = end;
    return push_value(ps, Value{kind == VAR_NUMBER ? V_NUMBER_REF : V_TEXT_REF, var->index, NULL, false});
}

static bool starts_with(const char *p, const char *word) { return strncmp(p, word, strlen(word)) == 0; }

// Besides literals, numbers and variables, three keywords are operands: timer gives timer_value_ms
// wrapped to 32 bits, map the automap's moves as a text, and noattr a fixed 9-byte escape
// sequence. Anything else is a no-value error.
static bool read_operand(Parser *ps)
{
    const char *p = ps->p;
    if (*p == '"')
        return read_string(ps);
    if (*p == LIT_OPEN)
        return read_literal(ps);
    if (isdigit((unsigned char)*p) || *p == '#')
        return read_number(ps);
    if ((*p == '@' || *p == '$') && is_name_start(p[1]))
        return read_variable(ps);
    if (starts_with(p, "timer")) {
        ps->p += 5;
        return push_value(ps, number_value(ps->dry ? 0 : wrap32(timer_value_ms())));
    }
    if (starts_with(p, "map")) {
        ps->p += 3;
        if (ps->dry)
            return push_value(ps, number_value(0));
        char moves[MAP_RING + 1];
        int n = map_moves(moves, sizeof moves);
        Value v;
        return copy_text(moves, n, &v) && push_value(ps, v);
    }
    if (starts_with(p, "noattr")) {
        ps->p += 6;
        Value v;
        return copy_text("\033[27m\033[0m", 9, &v) && push_value(ps, v);
    }
    return fail(ERR_NO_VALUE);
}

// Parses and evaluates; on success the result is the only value left.
static bool parse(Parser *ps)
{
    // Alternates two phases: prefix operators then an operand, and postfix operators then one
    // binary operator or the end. Traced for 2 * (3 + 4): 2 is pushed, then *, then ( at depth 1;
    // 3, + and 4 follow; ) reduces + to 7 and pops (; the end reduces * to 14.
    for (;;) {
        // operand phase: prefix operators, then one operand
        for (;;) {
            ps->p = skip_spaces(ps->p);
            const char *p = ps->p;
            // A sigil followed by a name is a variable operand, not the prefix @ or $; forms like
            // @3 or $(...) go through make_reference instead.
            if ((*p == '@' || *p == '$') && is_name_start(p[1]))
                break;
            int length;
            int op = match_op(p, PREFIX, &length);
            if (op == OP_NONE)
                break;
            if (!push_op(ps, op))
                return false;
            if (op == OP_OPEN)
                ps->depth++;
            ps->p += length;
        }
        if (!read_operand(ps))
            return false;

        // operator phase: postfix operators, then a binary one or the end
        for (;;) {
            ps->p = skip_spaces(ps->p);
            int op, length = 0;
            // The end is tested first, so ';' and closing brackets at depth 0 are never read as
            // operators.
            if (at_end(ps))
                op = OP_END;
            else if ((op = match_op(ps->p, POSTFIX, &length)) == OP_NONE &&
                     (op = match_op(ps->p, BINARY, &length)) == OP_NONE)
                return fail(ERR_NO_OPERATOR);
            // Everything that binds at least as tightly is applied before the new operator is
            // pushed; for ')' the reduction stops at its '('.
            if (!reduce(ps, ops[op].priority))
                return false;
            if (op == OP_END)
                return true;
            ps->p += length;
            if (op == OP_CLOSE) {
                // After the reduction the matching '(' must be on top; it is removed without being
                // applied.
                if (ps->op_count == 0 || ps->op_stack[ps->op_count - 1] != OP_OPEN)
                    return fail(ERR_MISSING_LEFT_PAREN);
                ps->op_count--;
                ps->depth--;
                continue;
            }
            // Postfix ++ and -- are applied at once to the value on top of the stack instead of
            // being pushed.
            if (op == OP_POST_INC || op == OP_POST_DEC) {
                if (!apply(ps, op))
                    return false;
                continue;
            }
            if (!push_op(ps, op))
                return false;
            break;
        }
    }
}

static void report_result(int kind, long number, const char *text, int length)
{
    if (kind == EXPR_ERROR)
        core_message("#result not available\n");
    else if (kind == EXPR_NUMBER)
        core_message("#result: %ld\n", number);
    else if (length == 0)
        core_message("#result empty\n");
    else
        core_message("#result: %s\n", text);
}

// One pass of the parser from *cursor; the result is left in *result.
static bool run_parser(const char **cursor, bool dry, Value *result)
{
    // The parser holds both stacks, including 100 Values, and is allocated on the heap.
    Parser *ps = (Parser *)malloc(sizeof(Parser));
    if (!ps)
        return fail(ERR_NO_MEMORY);
    ps->p = *cursor;
    ps->op_count = 0;
    ps->value_count = 0;
    ps->depth = 0;
    ps->dry = dry;
    ps->text_made = 0;
    // The top value becomes the result and any others are freed; the cursor is left where parsing
    // stopped, even after an error.
    bool ok = parse(ps) && pop_value(ps, result);
    while (ps->value_count > 0)
        drop(&ps->values[--ps->value_count]);
    *cursor = ps->p;
    free(ps);
    return ok;
}

// Runs only the dry pass: no variable is created, and the cursor moves past the expression.
// Success is reported as EXPR_NUMBER, because a dry pass yields placeholders only.
int expr_check_syntax(const char **cursor)
{
    core_error = 0;
    Value dummy = {V_NONE, 0, NULL, false};
    bool ok = run_parser(cursor, true, &dummy);
    drop(&dummy);
    return ok ? EXPR_NUMBER : EXPR_ERROR;
}

// The marks of the last text result, as for a Value (see append_regions).
static unsigned char *result_mask;

// eval_expression; with `keep_mask` the result's mask stays in result_mask.
static int evaluate(const char **cursor, long *number, DynStr *text, bool keep_mask)
{
    core_error = 0;
    free(result_mask);
    result_mask = NULL;
    expr_literal_result = false;
    Value result = {V_NONE, 0, NULL, false};
    // a malformed expression is refused before anything is assigned
    const char *end = *cursor;
    // The dry pass also finds where the expression ends; when it fails, the cursor is left at that
    // point.
    bool ok = run_parser(&end, true, &result);
    drop(&result);
    if (ok)
        ok = run_parser(cursor, false, &result);
    else
        *cursor = end;

    int kind = EXPR_ERROR;
    long n = 0;
    const char *s = "";
    int length = 0;
    // A reference result is read through its variable; a text reference's bytes are copied below.
    if (ok && as_number(&result, &n))
        kind = EXPR_NUMBER;
    else if (ok && as_text(&result, &s, &length))
        kind = EXPR_TEXT;
    else if (ok)
        core_error = ERR_INTERNAL;
    if (opt(OPT_DEBUG))
        report_result(kind, n, s, length);

    if (kind == EXPR_NUMBER) {
        if (number)
            *number = n;
        // A number asked for as text is given as its decimal digits, so 42 becomes "42".
        if (text) {
            char digits[24];
            int k = snprintf(digits, sizeof digits, "%ld", n);
            *text = dynstr_copy_bytes(*text, digits, k);
        }
    }
    if (kind == EXPR_TEXT)
        expr_literal_result = is_literal(&result);
    // The mask is moved out of the result rather than copied, so the drop below does not free it.
    if (kind == EXPR_TEXT && keep_mask) {
        result_mask = result.mask;
        result.mask = NULL;
    }
    if (kind == EXPR_TEXT && text) {
        // An owned text is handed over without a copy; a text reference is copied, since the
        // variable keeps its own.
        if (result.type == V_TEXT) {
            dynstr_free(*text);
            *text = result.text;
            result.text = NULL;
            result.type = V_NONE;
        } else {
            *text = dynstr_copy_bytes(*text, s, length);
        }
    }
    drop(&result);
    if (kind != EXPR_ERROR && core_error)
        return EXPR_ERROR;  // the result could not be stored
    return kind;
}

int eval_expression(const char **cursor, long *number, DynStr *text)
{
    return evaluate(cursor, number, text, false);
}

// Appends the last result's text with its captured runs as regions.
static DynStr append_regions(DynStr out, const char *text, int length)
{
    // No captured bytes gives a plain append, and captured bytes without a mask give one region.
    // Otherwise each run of equal marks goes in as a region or as plain bytes: marks 0,0,1,1,1,0
    // give 2 plain bytes, a region of 3, then 1 plain byte.
    if (!expr_literal_result)
        return dynstr_append_bytes(out, text, length);
    if (!result_mask)
        return literal_append(out, text, length);
    int i = 0;
    while (i < length && !core_error) {
        int run = i;
        bool captured = result_mask[i];
        while (run < length && (result_mask[run] != 0) == captured)
            run++;
        out = captured ? literal_append(out, text + i, run - i) : dynstr_append_bytes(out, text + i, run - i);
        i = run;
    }
    return out;
}

// *text is replaced, not appended to, and the result mask is freed before returning, so it never
// outlives the call.
int eval_command_text(const char **cursor, DynStr *text)
{
    DynStr value = NULL;
    int kind = evaluate(cursor, NULL, &value, true);
    if (kind == EXPR_TEXT) {
        dynstr_clear(*text);
        *text = append_regions(*text, dynstr_text(value), dynstr_len(value));
        if (core_error)
            kind = EXPR_ERROR;
    } else if (kind == EXPR_NUMBER) {
        *text = dynstr_copy(*text, value);
    }
    dynstr_free(value);
    free(result_mask);
    result_mask = NULL;
    return kind;
}

int eval_text(const char **cursor, DynStr *text) { return eval_expression(cursor, NULL, text); }
int eval_number(const char **cursor, long *number) { return eval_expression(cursor, number, NULL); }
int eval_none(const char **cursor) { return eval_expression(cursor, NULL, NULL); }

// The number must be followed by ')', which is consumed. A text result, a missing ')' or an
// evaluation error is reported with the command's name as prefix.
bool eval_parenthesised_number(const char *command, const char **cursor, long *number)
{
    int kind = eval_number(cursor, number);
    if (kind == EXPR_TEXT)
        core_error = ERR_NUMBER_EXPECTED;
    else if (kind == EXPR_NUMBER && **cursor != ')')
        core_error = ERR_MISSING_PAREN;
    else if (kind == EXPR_NUMBER) {
        (*cursor)++;
        return true;
    }
    core_message("#%s: ", command);
    report_error();
    return false;
}

// The bytes are copied to add the terminating zero the parser stops at. The whole copy must be one
// expression: a trailing ')' is a missing-left-parenthesis error and any other leftover a
// missing-operator error. Only then is the value appended, its captured runs as regions.
DynStr expr_append_value(DynStr out, const char *text, int length)
{
    char *copy = (char *)malloc((size_t)length + 1);
    if (!copy) {
        core_error = ERR_NO_MEMORY;
        return out;
    }
    memcpy(copy, text, (size_t)length);
    copy[length] = 0;
    const char *p = copy;
    DynStr value = NULL;
    if (evaluate(&p, NULL, &value, true) != EXPR_ERROR) {
        p = skip_spaces(p);
        if (*p == ')')
            core_error = ERR_MISSING_LEFT_PAREN;
        else if (*p)
            core_error = ERR_NO_OPERATOR;
        else
            out = append_regions(out, dynstr_text(value), dynstr_len(value));
    }
    free(result_mask);
    result_mask = NULL;
    dynstr_free(value);
    free(copy);
    return out;
}
