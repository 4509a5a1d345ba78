// Attributes: colours and bold, blink, underline, inverse packed in an int,
// with a text syntax ("bold red on blue") and an SGR form.
#pragma once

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
// Prints the attribute syntax (with the info option on), after a bad one.
void attr_help(void);
