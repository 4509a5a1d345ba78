// Marks: texts, wildcard patterns or regular expressions highlighted, in
// an attribute (attr.h), wherever they appear in lines shown from the MUD.
#pragma once
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/base/dynstr.h"
#include "core/screen/attr.h"
#include "core/patterns/patterns.h"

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
