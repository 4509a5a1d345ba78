/*
 * Packs a colour attribute into an int, with the foreground index in bits 0–4, the background
 * index in bits 5–9 and the style flags above them. attr_parse reads the text syntax into this
 * form, attr_to_text writes it back, and attr_to_sgr turns it into ANSI start and end sequences.
 * Indexes 0–7 are the normal colours, 8–15 the bright ones, 16 is no colour and 17 is orange. Each
 * converter checks attr_valid first, so both fields index colour_names within range. ATTR_NONE is
 * 16 + 16 * 32: no colour on either side and no flags.
 */
#include "core/screen/attr.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "core/base/state.h"
#include "core/screen/message.h"

enum { COLOUR_COUNT = 18, COLOUR_NONE = 16, COLOUR_ORANGE = 17 };

// The order gives the index. Names are matched with strcmp, so case matters: "RED" is bright red
// and "Red" matches nothing, unlike the flag keywords.
static const char *const colour_names[COLOUR_COUNT] = {
    "black", "red",  "green", "yellow", "blue", "magenta", "cyan", "white", "BLACK",
    "RED",   "GREEN", "YELLOW", "BLUE", "MAGENTA", "CYAN", "WHITE", "none", "orange",
};

static int colour_index(const char *word)
{
    for (int i = 0; i < COLOUR_COUNT; i++)
        if (strcmp(word, colour_names[i]) == 0)
            return i;
    return -1;
}

bool attr_valid(int attribute)
{
    // Both 5-bit fields must be below 18; 0x3fff has 31 in each and is refused even though it is
    // within ATTR_MAX.
    return attribute >= 0 && attribute <= ATTR_MAX && (attribute & 31) < COLOUR_COUNT &&
           ((attribute >> 5) & 31) < COLOUR_COUNT;
}

// The next word (up to a space); a word too long to be a keyword or a
// colour comes back as one that matches neither.
static bool next_word(const char **cursor, char *word, int size)
{
    const char *p = *cursor;
    while (*p == ' ')
        p++;
    if (!*p)
        return false;
    int n = 0;
    bool too_long = false;
    for (; *p && *p != ' '; p++) {
        if (n < size - 1)
            word[n++] = *p;
        else
            too_long = true;
    }
    // A word of 32 or more characters becomes "-", which matches no keyword and no colour, so
    // parsing fails instead of matching a truncated prefix.
    word[too_long ? 0 : n] = 0;
    if (too_long)
        strcpy(word, "-");
    *cursor = p;
    return true;
}

int attr_parse(const char *text)
{
    char word[32];
    const char *p = text;
    int flags = 0;
    bool more;
    // The flags gather until the first other word; `more` stays true when the loop broke on such a
    // word and becomes false when the text ran out.
    while ((more = next_word(&p, word, sizeof word))) {
        if (!strcasecmp(word, "bold"))
            flags |= ATTR_BOLD;
        else if (!strcasecmp(word, "blink"))
            flags |= ATTR_BLINK;
        else if (!strcasecmp(word, "underline"))
            flags |= ATTR_UNDERLINE;
        else if (!strcasecmp(word, "inverse") || !strcasecmp(word, "reverse"))
            flags |= ATTR_INVERSE;
        else
            break;
    }
    // Only flags, or empty text, give no colours plus the flags, e.g. "bold" gives 528 + 0x400.
    if (!more)
        return flags + ATTR_NONE;
    int foreground = colour_index(word);
    if (foreground >= 0) {
        // A lone colour leaves the background at none: "red" gives 1 + 16 * 32 = 513.
        if (!next_word(&p, word, sizeof word))
            return foreground + COLOUR_NONE * 32 + flags;
        if (strcasecmp(word, "on") != 0)
            return -1;
    } else if (!strcasecmp(word, "on")) {
        // "on blue" with no foreground takes none as the foreground.
        foreground = COLOUR_NONE;
    } else {
        return -1;
    }
    if (!next_word(&p, word, sizeof word))
        return -1;
    int background = colour_index(word);
    if (background < 0)
        return -1;
    // "bold red on blue" gives 1 + 4 * 32 + 0x400 = 1153.
    return foreground + background * 32 + flags;
}

// Indexes 0–7 give base + index (30–37, or 40–47 for the background), and 8–15 give bright_base +
// index (90–97, or 100–107). Anything else gives the 256-colour form, e.g. "38;5;208" for orange.
static void colour_code(char *out, size_t size, int index, int base, int bright_base)
{
    if (index < 8)
        snprintf(out, size, "%d", base + index);
    else if (index < 16)
        snprintf(out, size, "%d", bright_base + index);
    else
        snprintf(out, size, "%d;5;%d", base + 8, 208);
}

void attr_to_sgr(int attribute, char *start, char *end)
{
    start[0] = end[0] = 0;
    if (!attr_valid(attribute) || attribute == ATTR_NONE)
        return;
    int fg = attribute & 31;
    int bg = (attribute >> 5) & 31;
    char fg_code[16], bg_code[16];
    colour_code(fg_code, sizeof fg_code, fg, 30, 82);
    colour_code(bg_code, sizeof bg_code, bg, 40, 92);
    int n = 0;
    // Both colours share one sequence, e.g. red on blue gives "\033[31;44m"; each flag adds its
    // own sequence after it.
    if (fg != COLOUR_NONE && bg != COLOUR_NONE)
        n = snprintf(start, ATTR_SGR_SIZE, "\033[%s;%sm", fg_code, bg_code);
    else if (fg != COLOUR_NONE)
        n = snprintf(start, ATTR_SGR_SIZE, "\033[%sm", fg_code);
    else if (bg != COLOUR_NONE)
        n = snprintf(start, ATTR_SGR_SIZE, "\033[%sm", bg_code);
    static const struct {
        int bit;
        const char *sgr;
    } flag_codes[] = {{ATTR_BOLD, "\033[1m"}, {ATTR_BLINK, "\033[5m"}, {ATTR_UNDERLINE, "\033[4m"},
                      {ATTR_INVERSE, "\033[7m"}};
    for (const auto &f : flag_codes)
        if (attribute & f.bit)
            n += snprintf(start + n, (size_t)(ATTR_SGR_SIZE - n), "%s", f.sgr);
    // The reset is written only when something was started, so ATTR_NONE leaves both strings
    // empty.
    if (start[0])
        strcpy(end, "\033[0m");
}

const char *attr_to_text(int attribute)
{
    // The buffer is static, so each call overwrites the text of the last one. The longest text,
    // all four flags and MAGENTA on MAGENTA, is 47 characters.
    static char text[96];
    text[0] = 0;
    if (!attr_valid(attribute))
        return text;
    if (attribute & ATTR_BOLD)
        strcat(text, "bold ");
    if (attribute & ATTR_BLINK)
        strcat(text, "blink ");
    if (attribute & ATTR_UNDERLINE)
        strcat(text, "underline ");
    if (attribute & ATTR_INVERSE)
        strcat(text, "inverse ");
    int fg = attribute & 31;
    int bg = (attribute >> 5) & 31;
    if (fg != COLOUR_NONE)
        strcat(text, colour_names[fg]);
    if (bg != COLOUR_NONE) {
        strcat(text, " on ");
        strcat(text, colour_names[bg]);
    }
    if (!text[0])
        strcpy(text, "none");
    return text;
}

void attr_help(void)
{
    if (!opt(OPT_INFO))
        return;
    // Lists the normal and the bright colours on separate rows, then none and orange.
    char colours[256] = "";
    for (int i = 0; i < 8; i++) {
        strcat(colours, colour_names[i]);
        strcat(colours, i < 7 ? "," : "\n\t\t");
    }
    for (int i = 8; i < 16; i++) {
        strcat(colours, colour_names[i]);
        strcat(colours, i < 15 ? "," : "\n\t\t");
    }
    core_message("#attribute syntax:\n\tOne or more of:\tbold, blink, underline, inverse\n\tand/or\t[foreground] [ON "
                 "background]\n\tColors: %s%s,%s\n",
                 colours, colour_names[COLOUR_NONE], colour_names[COLOUR_ORANGE]);
}
