#include "core/shell_script.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/dispatch.h"
#include "core/literal.h"
#include "core/state.h"

enum { FRAMES_MAX = 64, HEREDOCS_MAX = 8, DELIMITER_MAX = 256, BACKQUOTE_DEPTH_MAX = 16 };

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
};

struct HereDoc {
    char delimiter[DELIMITER_MAX];
    int length;
    bool quoted;      // no expansion in the body
    bool strip_tabs;  // <<- : leading TABs do not count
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
    int heredoc_at;  // the pending one whose body is being read
    int nesting;     // backquote levels around this body
    ShellScript *result;
};

static bool refuse(const char *place)
{
    core_message("#!: received text cannot stand %s in a shell command\n", place);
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
    return true;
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
    switch (f->quote) {
    case Q_COMMENT:
        cv->at = region_end(cv, cv->at);  // the shell never reads it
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
    if (cv->pending_count < HEREDOCS_MAX)
        cv->pending[cv->pending_count++] = doc;
    top(cv)->word_start = false;
    return pass(cv, i - cv->at);
}

// A line break where words are read: here-documents noted on the line
// start their bodies.
static bool line_break(Converter *cv)
{
    Frame *f = top(cv);
    f->quote = Q_NONE;
    f->word_start = true;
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
    }
    return true;
}

static bool step_none(Converter *cv, Frame *f, char c)
{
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
        if (c == '}') {
            cv->depth--;
            return pass(cv, 1);
        }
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
    if (f->kind == F_COMMAND_SUB && c == '(')
        f->parens++;
    if (f->kind == F_COMMAND_SUB && c == ')' && f->parens-- == 0) {
        cv->depth--;
        return pass(cv, 1);
    }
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
        if (cv->at + 1 < cv->length && cv->text[cv->at + 1] == ')') {
            cv->depth--;
            return pass(cv, 2);
        }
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
    if (c == LIT_OPEN)
        return region(cv);
    if (f->kind == F_ARITHMETIC)
        return step_arithmetic(cv, f, c);
    switch (f->quote) {
    case Q_NONE: return step_none(cv, f, c);
    case Q_SINGLE:
        if (c == '\'')
            f->quote = Q_NONE;
        return pass(cv, 1);
    case Q_DOUBLE:
        if (c == '"')
            f->quote = Q_NONE;
        else if (c == '\\')
            return backslash(cv);
        else if (c == '`')
            return backquote(cv, true);
        else if (c == '$')
            return dollar(cv);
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
