#include "core/session/shell_script.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/screen/message.h"
#include "core/text/literal.h"
#include "core/base/state.h"

enum { FRAMES_MAX = 64, HEREDOCS_MAX = 8, DELIMITER_MAX = 256, BACKQUOTE_DEPTH_MAX = 16, WORD_NAME_MAX = 24 };

// What the shell is reading at a point of the script.
enum Quote {
    Q_NONE,     // words, operators, separators
    Q_SINGLE,   // inside '...'
    Q_DOUBLE,   // inside "..."
    Q_COMMENT,  // after a # that starts a word, up to the line's end
    Q_HEREDOC,  // the body of a here-document
};

// The constructs that nest. A backquoted command is not a frame: its body
// is converted on its own (see `backquote`).
enum FrameKind {
    F_SCRIPT,       // the whole command line, or a backquoted body
    F_COMMAND_SUB,  // $( ... )
    F_PARAMETER,    // ${ ... }
    F_ARITHMETIC,   // $(( ... ))
};

struct Frame {
    FrameKind kind;
    Quote quote;
    int parens;        // unquoted '(' not yet closed (F_COMMAND_SUB, F_ARITHMETIC)
    int name_length;   // F_PARAMETER: bytes of the name read; -1 once past it
    bool word_start;   // a '#' here starts a comment
    bool line_start;   // Q_HEREDOC: at the first byte of a body line
    // Where the shell reads a command's name (F_SCRIPT, F_COMMAND_SUB).
    bool expect_command;  // the next word starts a command
    bool runs_arguments;  // the command runs its arguments as commands (eval, sh, env ...)
    int redirect;         // 1: the next word is a redirection's target; 2: it is being read
    int first_doc;        // the pending here-documents of the current command start here
    // The word being read (outside quotes its end is a blank or an operator).
    bool in_word;
    bool command_word;  // it names the command, or is a reserved word or an assignment before it
    bool assignment;    // NAME=...: the command's name is still to come
    bool word_plain;    // no quoting or expansion in it
    bool word_expanded; // a $ or a backquote in it: the name it makes is not known here
    bool word_digits;   // only digits so far: before < or >, a redirection's number
    bool word_slash;    // a path: word_name holds its last part
    char word_name[WORD_NAME_MAX];
    int word_name_length;
    bool word_name_long;
};

struct HereDoc {
    char delimiter[DELIMITER_MAX];
    int length;
    bool quoted;      // no expansion in the body
    bool strip_tabs;  // <<- : leading TABs do not count
    bool commands;    // a shell or eval reads the body as commands
};

struct Converter {
    const char *text;
    int length;
    int at;
    DynStr out;
    Frame frames[FRAMES_MAX];
    int depth;
    HereDoc pending[HEREDOCS_MAX];
    int pending_count;
    int pending_depth;  // the depth of the frame that noted them
    int heredoc_at;     // the pending one whose body is being read
    int nesting;        // backquote levels around this body
    bool inside_command;  // this backquoted body makes a command's name
    bool case_in_substitution;  // a `case` inside $(...): its patterns' ')' are not followed
    ShellScript *result;
};

static bool refuse(const char *place)
{
    core_message("#!: received text cannot stand %s in a shell command\n", place);
    core_error = ERR_SYNTAX;
    return false;
}

// Captured text where the shell reads the name of the program to run, or
// given to a command that runs its arguments (or what it reads) as commands.
static bool refuse_command(void)
{
    core_message("#!: received text cannot name a program or be run as commands\n");
    core_error = ERR_SYNTAX;
    return false;
}

static bool emit(Converter *cv, const char *bytes, int n)
{
    cv->out = dynstr_append_bytes(cv->out, bytes, n);
    return !core_error;
}

static bool emit_text(Converter *cv, const char *text) { return emit(cv, text, (int)strlen(text)); }

// Copies n bytes of the command line as they are.
static bool pass(Converter *cv, int n)
{
    bool ok = emit(cv, cv->text + cv->at, n);
    cv->at += n;
    return ok;
}

static Frame *top(Converter *cv) { return &cv->frames[cv->depth - 1]; }

static bool push(Converter *cv, FrameKind kind)
{
    if (cv->depth >= FRAMES_MAX)
        return refuse("nested this deeply");
    Frame *f = &cv->frames[cv->depth++];
    memset(f, 0, sizeof *f);
    f->kind = kind;
    f->quote = Q_NONE;
    f->word_start = true;
    f->expect_command = true;
    f->first_doc = cv->pending_count;
    return true;
}

// Leaves the frame on top. Here-documents it noted and whose bodies have
// not been read would take lines the shell gives elsewhere.
static bool pop(Converter *cv)
{
    if (cv->pending_count > 0 && cv->pending_depth >= cv->depth)
        return refuse("where here-documents cross a substitution");
    cv->depth--;
    return true;
}

// ---- command words --------------------------------------------------------

// Reserved words after which a command starts.
static const char *const reserved_before_command[] = {"if", "then", "do", "else", "elif", "while", "until", "!", "{",
                                                      NULL};

// Commands that run their arguments, or what they read, as commands or as
// the program to start: the shell's own, the shells, and the common
// programs that start the program their arguments name.
static const char *const runners[] = {
    ".",    "eval",   "source", "exec",    "command", "builtin", "trap",   "alias", "sh",    "bash",
    "dash", "ash",    "ksh",    "mksh",    "zsh",     "posh",    "rbash",  "busybox", "env", "nice",
    "nohup", "time",  "timeout", "xargs",  "setsid",  "stdbuf",  "sudo",   "doas",  "su",    "runuser",
    "watch", "chroot", "ionice", "flock",  "unshare", "taskset", "chrt",   "nsenter", NULL,
};

static bool listed(const char *const *list, const char *name)
{
    for (; *list; list++)
        if (strcmp(*list, name) == 0)
            return true;
    return false;
}

static bool word_frame(const Frame *f) { return f->kind == F_SCRIPT || f->kind == F_COMMAND_SUB; }

static void word_begin(Frame *f)
{
    if (f->in_word)
        return;
    f->in_word = true;
    f->assignment = false;
    f->word_plain = true;
    f->word_expanded = false;
    f->word_digits = true;
    f->word_slash = false;
    f->word_name_length = 0;
    f->word_name_long = false;
    if (f->redirect == 1) {
        f->redirect = 2;
        f->command_word = false;
    } else {
        f->command_word = f->expect_command || f->runs_arguments;
    }
}

static void word_char(Frame *f, char c)
{
    if (!f->in_word)
        return;
    if (c < '0' || c > '9')
        f->word_digits = false;
    if (c == '/') {
        f->word_slash = true;
        f->word_name_length = 0;
        f->word_name_long = false;
    } else if (f->word_name_length < WORD_NAME_MAX - 1) {
        f->word_name[f->word_name_length++] = c;
    } else {
        f->word_name_long = true;
    }
}

static void word_quoted(Frame *f)
{
    f->word_plain = false;
    f->word_digits = false;
}

static void word_expansion(Frame *f)
{
    word_quoted(f);
    f->word_expanded = true;
}

// NAME= so far: the word assigns, and the command's name comes later.
static bool word_is_name(const Frame *f)
{
    if (!f->word_plain || f->word_slash || f->word_name_long || f->word_name_length == 0 ||
        (f->word_name[0] >= '0' && f->word_name[0] <= '9'))
        return false;
    for (int i = 0; i < f->word_name_length; i++) {
        char c = f->word_name[i];
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

static void word_end(Converter *cv, Frame *f)
{
    if (!f->in_word)
        return;
    f->in_word = false;
    if (f->redirect == 2) {
        f->redirect = 0;
        return;
    }
    f->word_name[f->word_name_length] = 0;
    const char *name = f->word_name_long ? "" : f->word_name;
    if (f->kind == F_COMMAND_SUB && f->word_plain && !f->word_slash && strcmp(name, "case") == 0)
        cv->case_in_substitution = true;
    if (!f->command_word || f->runs_arguments || f->assignment)
        return;
    if (f->word_plain && !f->word_slash && listed(reserved_before_command, name))
        return;
    f->expect_command = false;
    // a name made by an expansion could be any of them
    if (f->word_expanded || listed(runners, name)) {
        f->runs_arguments = true;
        if (cv->pending_depth == (int)(f - cv->frames) + 1)
            for (int i = f->first_doc; i < cv->pending_count; i++)
                cv->pending[i].commands = true;
    }
}

// ; & | ( ) or a line break: a command starts after it.
static void command_end(Converter *cv, Frame *f)
{
    word_end(cv, f);
    f->expect_command = true;
    f->runs_arguments = false;
    f->redirect = 0;
    f->first_doc = cv->pending_count;
}

// Follows the words of a frame in Q_NONE through the byte at cv->at,
// before the byte is handled.
static void track_word(Converter *cv, Frame *f, char c)
{
    if (!word_frame(f) || c == '\n')
        return;  // a line break: line_break
    if (c == ' ' || c == '\t') {
        word_end(cv, f);
        return;
    }
    if (strchr(";&|()", c)) {
        command_end(cv, f);
        return;
    }
    if (c == '<' || c == '>') {
        if (f->in_word && f->word_digits)
            f->in_word = false;  // 2>file: the number belongs to the redirection
        else
            word_end(cv, f);
        f->redirect = 1;
        return;
    }
    if (c == '#' && !f->in_word && f->word_start)
        return;  // a comment
    word_begin(f);
    switch (c) {
    case '\'':
    case '"':
        word_quoted(f);
        return;
    case '\\':
        word_quoted(f);
        if (cv->at + 1 < cv->length && cv->text[cv->at + 1] != LIT_OPEN && cv->text[cv->at + 1] != '\n')
            word_char(f, cv->text[cv->at + 1]);
        return;
    case '$':
    case '`':
        word_expansion(f);
        return;
    case '=':
        if (f->command_word && !f->assignment && word_is_name(f)) {
            f->assignment = true;
            return;
        }
        break;
    }
    word_char(f, c);
}

// Whether the shell would take captured text at this point as (part of) a
// program's name or as commands: in the word that names a command, in an
// argument of a command that runs its arguments, in a here-document such
// a command reads, or inside a substitution that stands in such a place.
static bool in_command(const Converter *cv)
{
    if (cv->inside_command)
        return true;
    for (int i = 0; i < cv->depth; i++) {
        const Frame *f = &cv->frames[i];
        if (f->quote == Q_HEREDOC && cv->pending[cv->heredoc_at].commands)
            return true;
        if (!word_frame(f) || !f->in_word)
            continue;
        if (f->runs_arguments || (f->command_word && !f->assignment))
            return true;
    }
    return false;
}

// Where the region starting at `at` ends.
static int region_end(const Converter *cv, int at) { return literal_skip_in(cv->text, at, cv->length); }

// The captured text of the region at `at`, markers taken out; null when
// empty or when memory runs out (core_error tells).
static DynStr region_text(const Converter *cv, int at)
{
    int end = region_end(cv, at);
    DynStr s = dynstr_copy_bytes(NULL, cv->text + at, end - at);
    if (s)
        dynstr_truncate(s, literal_strip(s, dynstr_len(s)));
    if (s && dynstr_len(s) == 0) {
        dynstr_free(s);
        s = NULL;
    }
    return s;
}

// Takes the region at cv->at as the next positional parameter and writes
// `before`${N}`after` in its place.
static bool reference(Converter *cv, const char *before, const char *after)
{
    ShellScript *r = cv->result;
    DynStr *texts = (DynStr *)realloc(r->texts, sizeof(DynStr) * (size_t)(r->count + 1));
    if (!texts) {
        core_error = ERR_NO_MEMORY;
        return false;
    }
    r->texts = texts;
    int end = region_end(cv, cv->at);
    DynStr s = dynstr_copy_bytes(NULL, cv->text + cv->at, end - cv->at);
    if (core_error) {
        dynstr_free(s);
        return false;
    }
    if (s)
        dynstr_truncate(s, literal_strip(s, dynstr_len(s)));
    texts[r->count++] = s;
    cv->at = end;
    char number[24];
    snprintf(number, sizeof number, "${%d}", r->count);
    return emit_text(cv, before) && emit_text(cv, number) && emit_text(cv, after);
}

// The region at cv->at, in the frame's state.
static bool region(Converter *cv)
{
    Frame *f = top(cv);
    if (f->kind == F_ARITHMETIC)
        return refuse("in an arithmetic expansion");
    if (f->kind == F_PARAMETER && f->name_length >= 0)
        return refuse("as a parameter's name");
    if (f->quote == Q_COMMENT) {
        cv->at = region_end(cv, cv->at);  // the shell never reads it
        return true;
    }
    if (word_frame(f) && f->quote == Q_NONE) {
        word_begin(f);
        word_expansion(f);
    }
    // a pattern's ')' would be taken for the end of the $(...)
    if (cv->case_in_substitution)
        return refuse("after a case inside $(...)");
    if (in_command(cv))
        return refuse_command();
    switch (f->quote) {
    case Q_COMMENT:
        return true;
    case Q_SINGLE:
        return reference(cv, "'\"", "\"'");
    case Q_DOUBLE:
        return reference(cv, "", "");
    case Q_HEREDOC:
        if (cv->pending[cv->heredoc_at].quoted)
            return refuse("in a quoted here-document");
        f->line_start = false;
        return reference(cv, "", "");
    case Q_NONE:
        f->word_start = false;
        return reference(cv, "\"", "\"");
    }
    return true;
}

// A backslash at cv->at outside single quotes. Before captured text it
// asks for nothing the text does not already have: it goes where the shell
// would have taken it as quoting the text's first byte, and stays a plain
// backslash where the shell would have kept it.
static bool backslash(Converter *cv)
{
    Frame *f = top(cv);
    int next = cv->at + 1;
    while (next < cv->length && cv->text[next] == LIT_OPEN) {
        DynStr s = region_text(cv, next);
        if (s) {
            bool drop;
            if (f->quote == Q_DOUBLE)
                drop = strchr("$`\"\\\n", s[0]) != NULL;
            else if (f->quote == Q_HEREDOC)
                drop = strchr("$`\\\n", s[0]) != NULL;
            else
                drop = true;
            dynstr_free(s);
            cv->at = next;
            return drop || emit_text(cv, "\\\\");
        }
        if (core_error)
            return false;
        next = region_end(cv, next);  // empty: the backslash quotes what follows
    }
    emit(cv, "\\", 1);
    cv->at = next;
    if (f->kind != F_ARITHMETIC && f->quote == Q_NONE)
        f->word_start = false;
    return cv->at < cv->length ? pass(cv, 1) : !core_error;
}

static bool convert(Converter *cv);

// A backquoted command at cv->at. Its body is read after the shell's own
// first pass over it (\$, \`, \\ and, inside "...", \" lose the backslash)
// and converted as a script of its own; when it holds captured text it is
// written back as $( ... ), which needs no second level of escapes.
static bool backquote(Converter *cv, bool in_double)
{
    int open = cv->at;
    int close = open + 1;
    bool captured = false;
    while (close < cv->length && cv->text[close] != '`') {
        if (cv->text[close] == LIT_OPEN) {
            captured = true;
            close = region_end(cv, close);
        } else if (cv->text[close] == '\\' && close + 1 < cv->length && cv->text[close + 1] != LIT_OPEN) {
            close += 2;
        } else {
            close++;
        }
    }
    bool closed = close < cv->length;
    // Here-document bodies come from the lines after this one: a body
    // spanning lines would leave it unclear which lines they are.
    if (cv->pending_count > 0 && memchr(cv->text + open, '\n', (size_t)(close - open)))
        return refuse("where here-documents cross a substitution");
    if (!captured) {
        top(cv)->word_start = false;
        return pass(cv, (closed ? close + 1 : close) - open);
    }
    if (cv->nesting + 1 >= BACKQUOTE_DEPTH_MAX)
        return refuse("in backquotes nested this deeply");
    DynStr body = NULL;
    for (int i = open + 1; i < close;) {
        char c = cv->text[i];
        if (c == LIT_OPEN) {
            int end = region_end(cv, i);
            body = dynstr_append_bytes(body, cv->text + i, end - i);
            i = end;
            continue;
        }
        if (c == '\\' && i + 1 < close && (strchr("$`\\", cv->text[i + 1]) || (in_double && cv->text[i + 1] == '"')))
            i++;
        body = dynstr_append_char(body, cv->text[i++]);
    }
    Converter *inner = (Converter *)calloc(1, sizeof(Converter));
    if (!inner || core_error) {
        free(inner);
        dynstr_free(body);
        core_error = ERR_NO_MEMORY;
        return false;
    }
    inner->text = dynstr_text(body);
    inner->length = dynstr_len(body);
    inner->nesting = cv->nesting + 1;
    inner->inside_command = in_command(cv);
    inner->result = cv->result;
    bool ok = push(inner, F_SCRIPT) && convert(inner);
    if (ok) {
        const char *converted = dynstr_text(inner->out);
        ok = emit_text(cv, converted[0] == '(' ? "$( " : "$(") && emit(cv, converted, dynstr_len(inner->out)) &&
             (inner->frames[inner->depth - 1].quote != Q_COMMENT || emit_text(cv, "\n")) &&
             (!closed || emit_text(cv, ")"));
    }
    dynstr_free(inner->out);
    free(inner);
    dynstr_free(body);
    cv->at = closed ? close + 1 : close;
    top(cv)->word_start = false;
    return ok;
}

// A '$' at cv->at where expansions happen.
static bool dollar(Converter *cv)
{
    const char *p = cv->text + cv->at;
    int left = cv->length - cv->at;
    Frame *f = top(cv);
    if (f->quote == Q_NONE)
        f->word_start = false;
    if (left >= 3 && p[1] == '(' && p[2] == '(')
        return pass(cv, 3) && push(cv, F_ARITHMETIC);
    if (left >= 2 && p[1] == '(')
        return pass(cv, 2) && push(cv, F_COMMAND_SUB);
    if (left >= 2 && p[1] == '{')
        return pass(cv, 2) && push(cv, F_PARAMETER);
    if (left >= 2 && p[1] == LIT_OPEN && f->kind != F_ARITHMETIC) {
        // captured text names no parameter: the '$' stays a '$'
        cv->at++;
        return emit_text(cv, "\\$");
    }
    return pass(cv, 1);
}

// "<<" at cv->at, unquoted: notes the here-document whose body starts on
// the next line.
static bool heredoc_operator(Converter *cv)
{
    Frame *f = top(cv);
    f->redirect = 0;  // its word is read here
    if (cv->pending_count > 0 && cv->pending_depth != cv->depth)
        return refuse("where here-documents cross a substitution");
    if (cv->pending_count == HEREDOCS_MAX)
        return refuse("beside this many here-documents");
    int i = cv->at + 2;
    HereDoc doc;
    memset(&doc, 0, sizeof doc);
    if (i < cv->length && cv->text[i] == '-') {
        doc.strip_tabs = true;
        i++;
    }
    while (i < cv->length && (cv->text[i] == ' ' || cv->text[i] == '\t'))
        i++;
    while (i < cv->length && !strchr(" \t\n;&|<>()", cv->text[i])) {
        char c = cv->text[i];
        if (c == LIT_OPEN)
            return refuse("as a here-document's delimiter");
        if (c == '\'' || c == '"') {
            doc.quoted = true;
            int end = i + 1;
            while (end < cv->length && cv->text[end] != c) {
                if (c == '"' && cv->text[end] == '\\' && end + 1 < cv->length)
                    end++;
                if (cv->text[end] == LIT_OPEN)
                    return refuse("as a here-document's delimiter");
                if (doc.length < DELIMITER_MAX - 1)
                    doc.delimiter[doc.length++] = cv->text[end];
                end++;
            }
            i = end < cv->length ? end + 1 : end;
            continue;
        }
        if (c == '\\' && i + 1 < cv->length) {
            doc.quoted = true;
            c = cv->text[++i];
            if (c == LIT_OPEN)
                return refuse("as a here-document's delimiter");
        }
        if (doc.length < DELIMITER_MAX - 1)
            doc.delimiter[doc.length++] = c;
        i++;
    }
    doc.commands = f->runs_arguments;
    cv->pending[cv->pending_count++] = doc;
    cv->pending_depth = cv->depth;
    f->word_start = false;
    return pass(cv, i - cv->at);
}

// A line break where words are read: here-documents noted on the line
// start their bodies.
static bool line_break(Converter *cv)
{
    Frame *f = top(cv);
    f->quote = Q_NONE;
    f->word_start = true;
    if (word_frame(f))
        command_end(cv, f);
    if (cv->pending_count > 0 && f->kind != F_PARAMETER && f->kind != F_ARITHMETIC) {
        f->quote = Q_HEREDOC;
        f->line_start = true;
        cv->heredoc_at = 0;
    }
    return pass(cv, 1);
}

// At the start of a body line: the line that ends the here-document is
// copied whole.
static bool heredoc_line(Converter *cv)
{
    Frame *f = top(cv);
    f->line_start = false;
    const HereDoc *doc = &cv->pending[cv->heredoc_at];
    int start = cv->at;
    if (doc->strip_tabs)
        while (start < cv->length && cv->text[start] == '\t')
            start++;
    int end = start;
    while (end < cv->length && cv->text[end] != '\n')
        end++;
    if (end - start != doc->length || memcmp(cv->text + start, doc->delimiter, (size_t)doc->length) != 0)
        return true;
    if (end < cv->length)
        end++;
    if (!pass(cv, end - cv->at))
        return false;
    if (++cv->heredoc_at < cv->pending_count) {
        f->line_start = true;
    } else {
        cv->pending_count = 0;
        f->quote = Q_NONE;
        f->word_start = true;
        f->first_doc = 0;
    }
    return true;
}

static bool step_none(Converter *cv, Frame *f, char c)
{
    track_word(cv, f, c);
    switch (c) {
    case '\\': return backslash(cv);
    case '\'':
        f->quote = Q_SINGLE;
        f->word_start = false;
        return pass(cv, 1);
    case '"':
        f->quote = Q_DOUBLE;
        f->word_start = false;
        return pass(cv, 1);
    case '`': return backquote(cv, false);
    case '$': return dollar(cv);
    case '\n':
        if (f->kind == F_PARAMETER)
            break;
        return line_break(cv);
    }
    if (f->kind == F_PARAMETER) {
        if (c == '}')
            return pop(cv) && pass(cv, 1);
        // past the name at its operator; a '#' first asks for a length
        if (f->name_length >= 0)
            f->name_length = strchr(":-=?+%/", c) || (c == '#' && f->name_length > 0) ? -1 : f->name_length + 1;
        return pass(cv, 1);
    }
    if (c == '#' && f->word_start) {
        f->quote = Q_COMMENT;
        return pass(cv, 1);
    }
    if (c == '<' && cv->at + 1 < cv->length && cv->text[cv->at + 1] == '<' &&
        !(cv->at + 2 < cv->length && cv->text[cv->at + 2] == '<'))
        return heredoc_operator(cv);
    if ((c == '<' || c == '>') && cv->at + 1 < cv->length && strchr(c == '>' ? "&|>" : "&>", cv->text[cv->at + 1])) {
        f->word_start = true;  // one operator: >& >| >> <& <>
        return pass(cv, 2);
    }
    if (f->kind == F_COMMAND_SUB && c == '(')
        f->parens++;
    if (f->kind == F_COMMAND_SUB && c == ')' && f->parens-- == 0)
        return pop(cv) && pass(cv, 1);
    f->word_start = strchr(" \t;&|()<>", c) != NULL;
    return pass(cv, 1);
}

static bool step_arithmetic(Converter *cv, Frame *f, char c)
{
    switch (c) {
    case '\\': return backslash(cv);
    case '$': return dollar(cv);
    case '`': return backquote(cv, false);
    case '(':
        f->parens++;
        break;
    case ')':
        if (f->parens > 0) {
            f->parens--;
            break;
        }
        if (cv->at + 1 < cv->length && cv->text[cv->at + 1] == ')')
            return pop(cv) && pass(cv, 2);
        break;
    }
    return pass(cv, 1);
}

static bool step(Converter *cv)
{
    Frame *f = top(cv);
    char c = cv->text[cv->at];
    if (f->quote == Q_HEREDOC && f->line_start) {
        if (!heredoc_line(cv))
            return false;
        if (f->quote != Q_HEREDOC || f->line_start || cv->at >= cv->length)
            return true;
        c = cv->text[cv->at];
    }
    // A line break in a substitution while here-documents wait for their
    // bodies (or inside a body) leaves it unclear which lines they take.
    if (c == '\n' && cv->pending_count > 0 && cv->pending_depth != cv->depth)
        return refuse("where here-documents cross a substitution");
    if (c == LIT_OPEN)
        return region(cv);
    if (f->kind == F_ARITHMETIC)
        return step_arithmetic(cv, f, c);
    switch (f->quote) {
    case Q_NONE: return step_none(cv, f, c);
    case Q_SINGLE:
        if (c == '\'')
            f->quote = Q_NONE;
        else
            word_char(f, c);
        return pass(cv, 1);
    case Q_DOUBLE:
        if (c == '"') {
            f->quote = Q_NONE;
        } else if (c == '\\') {
            if (cv->at + 1 < cv->length && cv->text[cv->at + 1] != LIT_OPEN)
                word_char(f, cv->text[cv->at + 1]);
            return backslash(cv);
        } else if (c == '`' || c == '$') {
            if (f->in_word)
                word_expansion(f);
            return c == '`' ? backquote(cv, true) : dollar(cv);
        } else {
            word_char(f, c);
        }
        return pass(cv, 1);
    case Q_COMMENT:
        return c == '\n' ? line_break(cv) : pass(cv, 1);
    case Q_HEREDOC:
        if (c == '\n') {
            f->line_start = true;
            return pass(cv, 1);
        }
        if (cv->pending[cv->heredoc_at].quoted)
            return pass(cv, 1);
        if (c == '\\')
            return backslash(cv);
        if (c == '`')
            return backquote(cv, false);
        if (c == '$')
            return dollar(cv);
        return pass(cv, 1);
    }
    return pass(cv, 1);
}

static bool convert(Converter *cv)
{
    while (cv->at < cv->length)
        if (!step(cv))
            return false;
    return true;
}

bool shell_script_build(const char *command, ShellScript *out)
{
    out->script = NULL;
    out->texts = NULL;
    out->count = 0;
    Converter *cv = (Converter *)calloc(1, sizeof(Converter));
    if (!cv) {
        core_error = ERR_NO_MEMORY;
        return false;
    }
    cv->text = command;
    cv->length = (int)strlen(command);
    cv->result = out;
    bool ok = push(cv, F_SCRIPT) && convert(cv);
    out->script = cv->out;
    free(cv);
    if (!ok)
        shell_script_free(out);
    return ok;
}

void shell_script_free(ShellScript *s)
{
    dynstr_free(s->script);
    for (int i = 0; i < s->count; i++)
        dynstr_free(s->texts[i]);
    free(s->texts);
    s->script = NULL;
    s->texts = NULL;
    s->count = 0;
}
