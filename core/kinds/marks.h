// Attributes (colours and bold, blink, underline, inverse packed in an int,
// with a text syntax and an SGR form) and marks: texts, wildcard patterns
// or regular expressions highlighted wherever they appear in lines shown
// from the MUD.
#pragma once
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/base/dynstr.h"
#include "core/patterns/patterns.h"

enum {
    ATTR_NONE = 528,  // no colour, no flags
    ATTR_MAX = 0x3fff,
    ATTR_BOLD = 0x400,
    ATTR_BLINK = 0x800,
    ATTR_UNDERLINE = 0x1000,
    ATTR_INVERSE = 0x2000,
    ATTR_SGR_SIZE = 64,  // room for the longest start sequence
};

// The attribute of a text such as "bold red on blue", or -1.
int attr_parse(const char *text);
// The start and end sequences (ATTR_SGR_SIZE bytes each); both empty for
// an invalid attribute or for ATTR_NONE.
void attr_to_sgr(int attribute, char *start, char *end);
// The text syntax of an attribute, in a static buffer ("none"; "" when invalid).
const char *attr_to_text(int attribute);
bool attr_valid(int attribute);
// Prints the attribute syntax and the colour names (with #option info).
void attr_help(void);

enum MarkKind { MARK_PLAIN = 0, MARK_WILDCARD = 1, MARK_REGEX = 2 };

struct Mark {
    char *pattern;  // unescaped text, or "%" and the expression
    int attribute;
    unsigned char anchored;
    unsigned char kind;  // MarkKind
    pcre2_code *code;
    pcre2_match_data *match_data;
    TextPattern wild;    // MARK_WILDCARD
    NeedleFilter filter; // MARK_PLAIN
    int pattern_length;
    char sgr_start[ATTR_SGR_SIZE];
    char sgr_end[8];
    // scratch of marks_apply: the cached next match, -1 when none
    int match_start, match_end;
    Mark *next;
};

extern Mark *mark_list;

// The line with the SGR sequences of every mark match inserted, into out.
DynStr marks_apply(DynStr out, const char *text);
Mark *mark_find(const char *pattern, int anchored);
// A new mark at the nice position; null when the expression does not
// compile (reported, error 5) or memory runs out.
Mark *mark_add(const char *pattern, int attribute, int anchored, int kind);
void mark_set_attribute(Mark *mark, int attribute);
// The #mark command that defines the mark again, appended to out: the
// definitions file and the showing form use it.
DynStr mark_definition(DynStr out, const Mark *mark);
void mark_delete(Mark *mark);
void mark_clear(void);
