/*
 * Reads a definitions file without running it and reports, per line, what it defines and what it
 * would do the moment it loads. walk_text splits text into instructions as the dispatcher does.
 * Each instruction goes through walk_instruction, walk_from_brace and walk_hash to by_command,
 * which classifies the command and recurses into command text: definition bodies go to a separate
 * SurveyLine whose harmful acts land in body_acts, while #if, timer, #exe and similar bodies count
 * toward the line itself. survey_file feeds each logical line to survey_line, gathering alias
 * names as it goes so that later calls to them count as running commands, and then writes the
 * report.
 */
#include "core/file/defs_survey.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/lang/command_names.h"
#include "core/file/defs_lines.h"
#include "core/text/literal.h"
#include "core/base/state.h"
#include "core/text/text.h"

// WORD_SIZE bounds a word copied by split_first_word. DEPTH_MAX caps how deeply walks may nest
// before walk_text gives up.
enum { WORD_SIZE = 1024, DEPTH_MAX = 32 };

// The state of one walk: the alias callbacks, the SurveyLine that receives the results, and how
// many walk_text levels are open.
struct Walk {
    const SurveyAliases *aliases;
    SurveyLine *line;
    int depth;
};

static unsigned walk_text(Walk *w, const char *text, int length);

// The first kind met names the line, while every definition adds to the count. Definitions inside
// an #if or #exe therefore count toward the same line.
static void defines(Walk *w, int kind, int count = 1)
{
    if (w->line->kind < 0)
        w->line->kind = kind;
    w->line->definitions += count;
}

// The commands a definition holds run later, not at load: what they would
// do is reported, not counted as acting now.
static void define_commands(Walk *w, int kind, const char *body)
{
    defines(w, kind);
    // A fresh SurveyLine, so the body's own definitions never count toward the line.
    SurveyLine inner = {-1, 0, 0, 0};
    Walk nested = {w->aliases, &inner, w->depth + 1};
    unsigned acts = walk_text(&nested, body, (int)strlen(body));
    // Both what the body does and what its own nested bodies do are kept, but only the bits in
    // ACTS_HARMFUL.
    w->line->body_acts |= (acts | inner.body_acts) & ACTS_HARMFUL;
}

// The text|(expr)|<file|!program argument forms.
static unsigned argument_form(const char *rest)
{
    // '!' reads a program and '<' a file. Plain text or an expression gives 0.
    const char *p = skip_spaces(rest);
    return *p == '!' ? ACTS_PROGRAM : *p == '<' ? ACTS_FILE : 0;
}

// Where the parenthesised group at p (at '(') ends, past its ')'; quotes
// and captured text inside are stepped over.
static const char *after_parens(const char *p)
{
    // depth counts parentheses only outside quotes; a backslash escapes the next byte. For
    // `(a=")") #x` the quoted ')' is skipped and the result points at " #x".
    int depth = 0;
    bool quoted = false;
    for (; *p; p++) {
        if (*p == LIT_OPEN) {
            // Minus one because the loop's p++ follows.
            p = literal_skip(p) - 1;
            continue;
        }
        if (*p == '\\' && p[1]) {
            p++;
            continue;
        }
        if (quoted) {
            quoted = *p != '"';
            continue;
        }
        if (*p == '"')
            quoted = true;
        else if (*p == '(')
            depth++;
        else if (*p == ')' && --depth == 0)
            return p + 1;
    }
    // When unbalanced, the result is the terminator, so no commands follow.
    return p;
}

// The commands after the first parenthesised group (#if, #while, #for, #do,
// #in, #at).
static const char *after_group(const char *rest)
{
    // Without a '(' the result is the empty tail, so nothing is walked.
    const char *open = strchr(rest, '(');
    return open ? after_parens(open) : rest + strlen(rest);
}

// Assignments in an expression: one per '=' that is no comparison.
static int assignments(const char *p)
{
    // "==" is stepped over as a pair, and an '=' after '!', '<', '>' or '=' is a comparison.
    // "(a=1, b<=2, c==d)" gives 1.
    int count = 0;
    bool quoted = false;
    for (; *p; p++) {
        if (*p == LIT_OPEN) {
            p = literal_skip(p) - 1;
            continue;
        }
        if (*p == '\\' && p[1]) {
            p++;
            continue;
        }
        if (quoted) {
            quoted = *p != '"';
            continue;
        }
        if (*p == '"')
            quoted = true;
        else if (*p == '=' && p[1] == '=')
            p++;
        else if (*p == '=' && !strchr("!<>=", p[-1]))
            count++;
    }
    return count;
}

// #exe: its text runs as commands. A plain text or a single quoted string
// (the form the definitions file itself writes) is read as those commands;
// anything computed cannot be known before it runs.
static unsigned exe_text(Walk *w, const char *rest)
{
    const char *p = skip_spaces(rest);
    // The text comes from a program or a file, so it cannot be read ahead: commands are reported
    // along with the source.
    if (*p == '!' || *p == '<')
        return argument_form(p) | ACTS_COMMANDS;
    const char *from = p, *to = p + strlen(p);
    // An expression is read only in the exact form ( "..." ) with nothing after the closing
    // parenthesis. Anything else is computed.
    if (*p == '(') {
        const char *q = skip_spaces(p + 1);
        if (*q != '"')
            return ACTS_COMMANDS;
        const char *close = first_unescaped(q + 1, '"');
        if (*close != '"' || *skip_spaces(close + 1) != ')' || *skip_spaces(skip_spaces(close + 1) + 1))
            return ACTS_COMMANDS;
        from = q + 1;
        to = close;
    }
    int n = (int)(to - from);
    char *text = (char *)malloc((size_t)n + 1);
    if (!text)
        return ACTS_COMMANDS;
    memcpy(text, from, (size_t)n);
    text[n] = 0;
    // Unescaping can shorten the text, so it is terminated again at the new length.
    n = literal_unescape_outside(text, n);
    text[n] = 0;
    unsigned acts = walk_text(w, text, n);
    free(text);
    return acts;
}

static unsigned by_command(Walk *w, const char *name, const char *rest)
{
    // The first unnested '=' splits a definition from its body. Without one, body is empty.
    const char *eq = first_unnested(rest, '=');
    bool has_eq = *eq == '=';
    const char *body = has_eq ? eq + 1 : "";
    const char *arg = skip_spaces(rest);
    char first[WORD_SIZE];
    // The first word selects subcommands below: bind edit, gmcp send, and the count of #nice.
    split_first_word(first, WORD_SIZE, arg);

    if (!strcmp(name, "alias")) {
        if (!has_eq)
            return 0;
        // The name runs from the argument to the '=' with trailing blanks trimmed. It is reported
        // so that later lines calling it are recognised.
        const char *n = arg;
        int length = (int)(eq - n);
        while (length > 0 && (n[length - 1] == ' ' || n[length - 1] == '\t'))
            length--;
        if (w->aliases->defined && length > 0)
            w->aliases->defined(n, length, w->aliases->user);
        define_commands(w, SURVEY_ALIASES, body);
        return 0;
    }
    if (!strcmp(name, "action") || !strcmp(name, "act")) {
        if (has_eq)
            define_commands(w, SURVEY_ACTIONS, body);
        return 0;
    }
    if (!strcmp(name, "gag")) {
        defines(w, SURVEY_ACTIONS);
        return 0;
    }
    if (!strcmp(name, "prompt")) {
        if (has_eq)
            define_commands(w, SURVEY_PROMPTS, body);
        return 0;
    }
    if (!strcmp(name, "sub") || !strcmp(name, "mark") || !strcmp(name, "gauge")) {
        if (*arg)
            defines(w, !strcmp(name, "sub") ? SURVEY_SUBSTITUTIONS : !strcmp(name, "mark") ? SURVEY_MARKS
                                                                                             : SURVEY_GAUGES);
        return 0;
    }
    if (!strcmp(name, "bind")) {
        if (has_eq) {
            // A body starting with '&' names an editing function and holds no commands to walk.
            if (*skip_spaces(body) == '&')
                defines(w, SURVEY_KEYS);  // an editing function
            else
                define_commands(w, SURVEY_KEYS, body);
            return 0;
        }
        // Without '=', any argument other than "edit" waits for a key, which counts as running
        // commands. A bare #bind does nothing.
        return *arg && strcmp(first, "edit") ? ACTS_COMMANDS : 0;  // waits for a key
    }
    if (!strcmp(name, "gmcp") || !strcmp(name, "msdp")) {
        if (!strcmp(first, "send") || !strcmp(first, "report") || !strcmp(first, "unreport"))
            return ACTS_SENDS;
        if (!strcmp(first, "supports"))
            return ACTS_SETTINGS;
        if (has_eq)
            define_commands(w, SURVEY_HANDLERS, body);
        return 0;
    }
    if (!strcmp(name, "in") || !strcmp(name, "at")) {
        // A timer runs by itself soon after loading: it acts when its
        // commands would.
        const char *commands = after_group(rest);
        // The time group is skipped by after_group, and the commands count as acting now because a
        // timer fires soon after loading.
        defines(w, SURVEY_TIMERS);
        return *skip_spaces(commands) ? walk_text(w, commands, (int)strlen(commands)) : 0;
    }
    if (!strcmp(name, "init")) {
        // It runs at start when no host is set, and at every connection.
        if (*arg != '=')
            return 0;
        defines(w, SURVEY_INIT);
        return walk_text(w, arg + 1, (int)strlen(arg + 1));
    }
    if (!strcmp(name, "var")) {
        if (!has_eq)
            return 0;
        // A value read from a program or a file is reported as that and is not counted as a
        // variable.
        unsigned form = argument_form(body);
        if (!form)
            defines(w, SURVEY_VARIABLES);
        return form;
    }
    if (!strcmp(name, "put")) {
        defines(w, SURVEY_HISTORY);
        return 0;
    }
    if (!strcmp(name, "add") || !strcmp(name, "addstatic")) {
        defines(w, SURVEY_WORDS);
        return 0;
    }
    if (!strcmp(name, "print"))
        return argument_form(rest);
    if (!strcmp(name, "send"))
        return argument_form(rest) | ACTS_SENDS;
    if (!strcmp(name, "rawsend") || !strcmp(name, "request") || !strcmp(name, "identify") ||
        !strcmp(name, "speedwalk") || !strcmp(name, "retrace"))
        return ACTS_SENDS;
    // With no argument, or an option starting with '-', nothing is sent.
    if (!strcmp(name, "map"))
        return !*arg || *arg == '-' ? 0 : ACTS_SENDS;
    if (!strcmp(name, "emulate"))
        return argument_form(rest) | ACTS_COMMANDS;
    if (!strcmp(name, "exe"))
        return exe_text(w, rest);
    if (!strcmp(name, "if") || !strcmp(name, "while") || !strcmp(name, "for") || !strcmp(name, "do")) {
        const char *commands = after_group(rest);
        return walk_text(w, commands, (int)strlen(commands));
    }
    if (!strcmp(name, "nice")) {  // #nice n command runs the command
        const char *commands = skip_spaces(arg + strlen(first));
        return *commands ? walk_text(w, commands, (int)strlen(commands)) : 0;
    }
    if (!strcmp(name, "tts"))
        return argument_form(rest) ? argument_form(rest) : (unsigned)ACTS_SETTINGS;
    if (!strcmp(name, "option") || !strcmp(name, "setvar"))
        return *arg ? ACTS_SETTINGS : 0;
    if (!strcmp(name, "delim") || !strcmp(name, "groupdelim") || !strcmp(name, "prefix") ||
        !strcmp(name, "quote") || !strcmp(name, "hilite") || !strcmp(name, "host"))
        return ACTS_SETTINGS;
    if (!strcmp(name, "connect"))
        return *arg ? ACTS_CONNECTION : 0;
    if (!strcmp(name, "zap") || !strcmp(name, "snoop"))
        return ACTS_CONNECTION;
    if (!strcmp(name, "spawn"))
        return ACTS_PROGRAM | ACTS_CONNECTION;
    // '!' writes to a program; anything else writes to a file.
    if (!strcmp(name, "write"))
        return *arg == '!' ? ACTS_PROGRAM : ACTS_FILE;
    if (!strcmp(name, "capture") || !strcmp(name, "movie") || !strcmp(name, "record"))
        return ACTS_FILE;
    if (!strcmp(name, "save") || !strcmp(name, "load") || !strcmp(name, "file"))
        return ACTS_LOAD;
    if (!strcmp(name, "history"))
        return *arg ? ACTS_COMMANDS : 0;
    // Commands that neither define nor act.
    static const char *const harmless[] = {"help", "ver",    "cpu",      "time",   "net",   "mssp",
                                           "beep", "clear",  "cancel",   "edit",   "qui",   "isprompt",
                                           "stop", "group",  "reset",    "rawprint"};
    for (const char *h : harmless)
        if (!strcmp(name, h))
            return 0;
    // #quit, #key, #keyedit, #rebind..., and any command this list does not know
    return ACTS_COMMANDS;
}

static unsigned walk_hash(Walk *w, const char *p)
{
    // "#(expr)" counts each assignment as a variable definition and acts on nothing; "#!" runs a
    // program.
    const char *q = skip_spaces(p + 1);
    if (*q == '(') {
        int n = assignments(q);
        if (n > 0)
            defines(w, SURVEY_VARIABLES, n);
        return 0;
    }
    if (*q == '!')
        return ACTS_PROGRAM;
    char word[WORD_SIZE];
    const char *rest = split_first_word(word, WORD_SIZE, q);
    if (word[0] == LIT_OPEN || !word[0])
        return 0;  // captured text never names a command
    // A number repeats the rest; skipping leading zeros tells zero apart. "#003 x" walks "x",
    // while "#00 x" finds no significant digit and gives 0.
    const char *significant = word + strspn(word, "0");
    if (isdigit((unsigned char)word[0]))
        return isdigit((unsigned char)*significant) ? walk_text(w, rest, (int)strlen(rest)) : 0;
    if (!strcmp(word, "else"))  // the second half of an #if
        return walk_text(w, rest, (int)strlen(rest));
    // by_command receives the entry's own name, not the word as typed.
    CommandEntry *e = command_lookup(word);
    return e ? by_command(w, e->name, rest) : 0;
}

static unsigned walk_from_brace(Walk *w, const char *p)
{
    // Captured text at the start is sent.
    if (*p == LIT_OPEN)
        return ACTS_SENDS;
    if (*p == '{') {
        // An unclosed brace gives 0.
        const char *close = first_unnested(p + 1, '}');
        return *close == '}' ? walk_text(w, p + 1, (int)(close - (p + 1))) : 0;
    }
    char word[WORD_SIZE];
    split_first_word(word, WORD_SIZE, p);
    // Alias calls are checked before '#', so a known alias name counts as running commands even
    // when it starts with '#'.
    if (word[0] && w->aliases->is_alias && w->aliases->is_alias(word, w->aliases->user))
        return ACTS_COMMANDS;
    if (*p == '#')
        return walk_hash(w, p);
    return ACTS_SENDS;  // text for the MUD, a walk or a speedwalk
}

static unsigned walk_instruction(Walk *w, const char *text)
{
    const char *p = skip_spaces(text);
    if (!*p)
        return 0;
    // With "##name", the text after the name is walked. When nothing follows the name, the line
    // counts as a connection act.
    if (p[0] == '#' && p[1] == '#') {
        char name[WORD_SIZE];
        const char *rest = skip_spaces(split_first_word(name, WORD_SIZE, p + 2));
        return *rest ? walk_from_brace(w, rest) : (unsigned)ACTS_CONNECTION;
    }
    return walk_from_brace(w, p);
}

// The instructions of a text, split as the dispatcher splits them.
static unsigned walk_text(Walk *w, const char *text, int length)
{
    // Past DEPTH_MAX the text is reported as running commands and not walked.
    if (w->depth >= DEPTH_MAX)
        return ACTS_COMMANDS;  // too deep to tell
    char *copy = (char *)malloc((size_t)length + 1);
    if (!copy)
        return ACTS_COMMANDS;
    memcpy(copy, text, (size_t)length);
    copy[length] = 0;
    w->depth++;
    unsigned acts = 0;
    char *p = copy;
    // next_instruction may set core_error, so the error is restored after each step and the walk
    // leaves none behind.
    int saved_error = core_error;
    while (*p) {
        char *start = skip_spaces(p);
        if (!*start)
            break;
        const char *next = next_instruction(p);
        core_error = saved_error;
        // No progress means stop, so the walk never loops on the same spot.
        if (!next || next <= start)
            break;  // the dispatcher stops here too
        char *end = (char *)next;
        // A trailing ';' separator is left out unless a backslash escapes it. The end is cut with
        // a NUL byte and restored after the walk.
        if (end[-1] == ';' && (end - 1 == copy || end[-2] != '\\'))
            end--;
        char cut = *end;
        *end = 0;
        acts |= walk_instruction(w, start);
        *end = cut;
        p = (char *)next;
    }
    w->depth--;
    free(copy);
    return acts;
}

void survey_line(const char *line, const SurveyAliases *aliases, SurveyLine *out)
{
    // acts gets the line's own top-level acts; body_acts is filled only by define_commands.
    out->kind = -1;
    out->definitions = 0;
    out->acts = 0;
    out->body_acts = 0;
    Walk w = {aliases, out, 0};
    out->acts = walk_text(&w, line, (int)strlen(line));
}

// ---- the whole file -------------------------------------------------------

// The aliases the file's lines define, as the dispatcher would find them.
struct KnownAliases {
    // Copies of the names, owned here and freed by survey_file.
    char **names;
    int count;
};

static bool known_alias(const char *word, void *user)
{
    KnownAliases *k = (KnownAliases *)user;
    for (int i = 0; i < k->count; i++)
        if (!strcmp(k->names[i], word))
            return true;
    return false;
}

static void add_known(KnownAliases *k, const char *name, int length)
{
    // A failed allocation drops the name and leaves the list as it was.
    char **grown = (char **)realloc(k->names, sizeof(char *) * (size_t)(k->count + 1));
    if (!grown)
        return;
    k->names = grown;
    char *copy = (char *)malloc((size_t)length + 1);
    if (!copy)
        return;
    memcpy(copy, name, (size_t)length);
    copy[length] = 0;
    k->names[k->count++] = copy;
}

// An alias is found by its name without the group; which character parts
// them can change within the file, so any that could is tried.
static void alias_defined(const char *name, int length, void *user)
{
    KnownAliases *k = (KnownAliases *)user;
    add_known(k, name, length);
    // Each prefix that ends before a punctuation byte is also added. "a.b-c" adds "a.b-c", "a" and
    // "a.b".
    for (int i = 1; i < length; i++)
        if (ispunct((unsigned char)name[i]))
            add_known(k, name, i);
}

// Indexed by the SURVEY_* kind; column 0 is the singular form and column 1 the plural.
static const char *const kind_names[SURVEY_KINDS][2] = {
    {"alias", "aliases"},
    {"action", "actions"},
    {"prompt", "prompts"},
    {"substitution", "substitutions"},
    {"mark", "marks"},
    {"key binding", "key bindings"},
    {"timer", "timers"},
    {"variable", "variables"},
    {"gauge", "gauges"},
    {"out-of-band handler", "out-of-band handlers"},
    {"completion word line", "completion word lines"},
    {"history line", "history lines"},
    {"connection command (#init)", "connection commands (#init)"},
};

static DynStr put_acts(DynStr out, unsigned acts)
{
    static const struct {
        unsigned bit;
        const char *text;
    } words[] = {
        {ACTS_PROGRAM, "starts a program"},
        {ACTS_FILE, "reads or writes a file"},
        {ACTS_CONNECTION, "opens or closes a connection"},
        {ACTS_LOAD, "loads or saves a definitions file"},
        {ACTS_SETTINGS, "changes a setting"},
        {ACTS_SENDS, "sends text to the MUD"},
        {ACTS_COMMANDS, "runs other commands"},
    };
    // The bits are named in this fixed order, separated by commas.
    bool first = true;
    for (const auto &w : words)
        if (acts & w.bit) {
            out = dynstr_append_text(out, first ? "" : ", ");
            out = dynstr_append_text(out, w.text);
            first = false;
        }
    return out;
}

// At most this much of a line is shown, printable bytes only, cut between
// characters.
static DynStr put_excerpt(DynStr out, const char *line)
{
    enum { SHOWN = 72 };
    const char *p = skip_spaces(line);
    int n = (int)strlen(p);
    // The cut backs off continuation bytes (10xxxxxx), so a multibyte character is never split.
    // Control bytes and DEL are shown as '?'.
    bool cut = n > SHOWN;
    if (cut) {
        n = SHOWN;
        while (n > 0 && ((unsigned char)p[n] & 0xC0) == 0x80)
            n--;
    }
    for (int i = 0; i < n; i++) {
        unsigned char c = (unsigned char)p[i];
        char shown = c < 0x20 || c == 0x7f ? '?' : (char)c;
        out = dynstr_append_bytes(out, &shown, 1);
    }
    return dynstr_append_text(out, cut ? "...\n" : "\n");
}

enum { LISTED_MAX = 12 };

DynStr survey_file(DynStr out, const char *bytes, size_t size, const char *name, int *acting_lines)
{
    // dynstr_limit is 0 throughout, so neither the report nor defs_join_line's length check has a
    // limit; the old value is restored at the end.
    int limit = dynstr_limit;
    dynstr_limit = 0;
    KnownAliases known = {NULL, 0};
    SurveyAliases aliases = {known_alias, alias_defined, &known};
    int counts[SURVEY_KINDS] = {0};
    DynStr acting = NULL, bodies = NULL;
    int acting_count = 0, body_count = 0;
    DefsLineReader reader = {bytes, bytes + size, 1};
    DynStr line = NULL;
    for (;;) {
        const char *raw;
        int length, number;
        int got = defs_next_line(&reader, &raw, &length, &number);
        if (got != 1)
            break;  // a last line without an end never runs
        line = dynstr_copy_bytes(line, raw, length);
        // !line catches a failed copy.
        if (!line || !defs_join_line(raw, length, &line))
            continue;  // too long to run
        const char *p = skip_spaces(dynstr_text(line));
        if (!*p || !strncmp(p, "#savefile-", 10))
            continue;  // the version, and lines kept from before, which never run
        SurveyLine s;
        survey_line(p, &aliases, &s);
        if (s.kind >= 0)
            counts[s.kind] += s.kind == SURVEY_VARIABLES ? s.definitions : 1;
        char head[64];
        // A line that acts now is listed only among the acting lines, even if its bodies would
        // also act. Only the first LISTED_MAX lines of each list are shown, but all are counted.
        if (s.acts) {
            if (++acting_count <= LISTED_MAX) {
                snprintf(head, sizeof head, "  line %d, ", number);
                acting = dynstr_append_text(acting, head);
                acting = put_acts(acting, s.acts);
                acting = dynstr_append_text(acting, ": ");
                acting = put_excerpt(acting, p);
            }
        } else if (s.body_acts) {
            if (++body_count <= LISTED_MAX) {
                snprintf(head, sizeof head, "  line %d, ", number);
                bodies = dynstr_append_text(bodies, head);
                bodies = put_acts(bodies, s.body_acts);
                bodies = dynstr_append_text(bodies, ": ");
                bodies = put_excerpt(bodies, p);
            }
        }
    }
    dynstr_free(line);
    for (int i = 0; i < known.count; i++)
        free(known.names[i]);
    free(known.names);

    out = dynstr_append_text(out, "\"");
    out = dynstr_append_text(out, name);
    out = dynstr_append_text(out, "\" was not saved by Brackle on this computer. A definitions file is a "
                                  "script: loading it runs each of its lines as a command.\n");
    char text[160];
    bool any = false;
    // Kinds appear in kind_names order, each singular when its count is 1.
    for (int k = 0; k < SURVEY_KINDS; k++)
        if (counts[k]) {
            snprintf(text, sizeof text, "%s%d %s", any ? ", " : "It defines ", counts[k],
                     kind_names[k][counts[k] == 1 ? 0 : 1]);
            out = dynstr_append_text(out, text);
            any = true;
        }
    out = dynstr_append_text(out, any ? ".\n" : "It defines nothing.\n");
    if (acting_count) {
        // "1 line acts" or "3 lines act".
        snprintf(text, sizeof text, "%d line%s act%s as soon as it loads:\n", acting_count,
                 acting_count == 1 ? "" : "s", acting_count == 1 ? "s" : "");
        out = dynstr_append_text(out, text);
        out = dynstr_append(out, acting);
        if (acting_count > LISTED_MAX) {
            snprintf(text, sizeof text, "  and %d more\n", acting_count - LISTED_MAX);
            out = dynstr_append_text(out, text);
        }
    } else {
        out = dynstr_append_text(out, "No line acts when it loads.\n");
    }
    if (body_count) {
        snprintf(text, sizeof text,
                 "%d definition%s can start programs, use files or connect when %s run%s:\n", body_count,
                 body_count == 1 ? "" : "s", body_count == 1 ? "it" : "they", body_count == 1 ? "s" : "");
        out = dynstr_append_text(out, text);
        out = dynstr_append(out, bodies);
        if (body_count > LISTED_MAX) {
            snprintf(text, sizeof text, "  and %d more\n", body_count - LISTED_MAX);
            out = dynstr_append_text(out, text);
        }
    }
    dynstr_free(acting);
    dynstr_free(bodies);
    dynstr_limit = limit;
    // acting_lines is optional; null skips it.
    if (acting_lines)
        *acting_lines = acting_count;
    return out;
}
