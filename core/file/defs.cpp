#include "core/file/defs.h"
#include "core/file/defs_lines.h"
#include "core/file/defs_survey.h"
#include "core/file/defs_trust.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/kinds/actions.h"
#include "core/kinds/alias.h"
#include "core/base/callbacks.h"
#include "core/run/dispatch.h"
#include "core/lang/substitute.h"
#include "core/kinds/edit.h"
#include "core/kinds/gauges.h"
#include "core/kinds/keys.h"
#include "core/kinds/logs.h"
#include "core/kinds/marks.h"
#include "core/run/misc.h"
#include "core/text/literal.h"
#include "core/session/oob.h"
#include "core/screen/output.h"
#include "core/session/receive.h"
#include "core/base/state.h"
#include "core/kinds/subst.h"
#include "core/text/text.h"
#include "core/kinds/timers.h"
#include "core/lang/variables.h"

static bool old_format;
// Lines of the loaded file that could not be read (too long, without an
// end, or their command failed), kept as they were written, each with its
// line feed: the next save writes them back, so a save never drops a line
// nothing else holds.
static DynStr kept_lines;
// A last line without a line end, which never runs: it stays last, without
// one, so it never runs later either.
static DynStr kept_last;

static bool usable(const char *path) { return access(path, R_OK | W_OK) == 0; }

void set_definitions_file(const char *name)
{
    if (!name || !*name) {
        definitions_file[0] = 0;
        return;
    }
    bool bare = !strchr(name, '/') && !strchr(name, '\\') &&
                !(((name[0] | 32) >= 'a' && (name[0] | 32) <= 'z') && name[1] == ':');
    if (bare && base_dir[0]) {
        char path[CORE_PATH_MAX];
        snprintf(path, sizeof path, "%s%s", base_dir, name);
        if (!usable(path) && usable(name)) {
            copy_limited(definitions_file, name, CORE_PATH_MAX - 1);
            return;
        }
        copy_limited(definitions_file, path, CORE_PATH_MAX - 1);
        return;
    }
    copy_limited(definitions_file, name, CORE_PATH_MAX - 1);
}

// The one list of the kinds of definitions, lowest layer first: the
// definitions reset and the core's reset both clear through it.
void definitions_reset_but_keys(void)
{
    variables_reset();
    alias_clear();
    action_clear();
    prompt_clear();
    mark_clear();
    subs_clear();
    oob_handlers_reset();
    gauges_clear();
}

void definitions_reset_all(void)
{
    definitions_reset_but_keys();
    bind_clear();
}

// ---- writing ------------------------------------------------------------

static DynStr put(DynStr out, const char *text) { return dynstr_append_text(out, text); }

static DynStr put_escaped(DynStr out, const char *text)
{
    return escape_for_save(out, text, (int)strlen(text), true);
}

static DynStr putf(DynStr out, const char *format, ...) __attribute__((format(printf, 2, 3)));
static DynStr putf(DynStr out, const char *format, ...)
{
    char small[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0)
        return out;
    if (n < (int)sizeof small)
        return dynstr_append_bytes(out, small, n);
    char *big = (char *)malloc((size_t)n + 1);
    if (!big) {
        core_error = ERR_NO_MEMORY;
        return out;
    }
    va_start(args, format);
    vsnprintf(big, (size_t)n + 1, format, args);
    va_end(args);
    out = dynstr_append_bytes(out, big, n);
    free(big);
    return out;
}

struct Writer {
    DynStr out;
    int pass;  // which aliases write_alias writes: ALIASES_*
};

// An alias named like a command takes that command's lines while the file
// is read back: such aliases are written after every other line, and the
// one named #alias after them all.
enum { ALIASES_PLAIN, ALIASES_COMMAND_NAMED, ALIASES_ALIAS_NAMED };

static int alias_pass(const Alias *a)
{
    if (a->name[0] != '#')
        return ALIASES_PLAIN;
    return strcmp(a->name, "#alias") == 0 ? ALIASES_ALIAS_NAMED : ALIASES_COMMAND_NAMED;
}

// Ends the definition line written from `start` on. A line the reader
// would change (a final backslash joins the next line, a final CR is
// dropped, a line break splits it) is written instead as #exe of the line
// in quotes, escaped: loading runs the very same text.
static DynStr end_line(DynStr out, int start)
{
    int length = dynstr_len(out) - start;
    const char *line = out + start;
    bool raw = length > 0 && line[length - 1] != '\\' && line[length - 1] != '\r' && !memchr(line, '\n', (size_t)length);
    // The #exe form writes an unclosed region of captured text closed: the
    // line itself may then do, as the next save would write it.
    if (!raw && literal_close_last(&out, start)) {
        length = dynstr_len(out) - start;
        line = out + start;
        raw = length > 0 && line[length - 1] != '\\' && line[length - 1] != '\r' && !memchr(line, '\n', (size_t)length);
    }
    if (length > 0 && !raw) {
        DynStr copy = dynstr_copy_bytes(NULL, line, length);
        dynstr_truncate(out, start);
        out = put(out, "#exe (\"");
        out = escape_keeping_regions(out, copy, dynstr_len(copy));
        out = put(out, "\")");
        dynstr_free(copy);
    }
    return put(out, "\n");
}

static void write_alias(Alias *a, void *user)
{
    Writer *w = (Writer *)user;
    if (alias_pass(a) != w->pass)
        return;
    int start = dynstr_len(w->out);
    w->out = put(w->out, "#alias ");
    w->out = put_escaped(w->out, a->name);
    if (a->group) {
        w->out = put(w->out, group_delim);
        w->out = put_escaped(w->out, a->group);  // read back with the name
    }
    w->out = putf(w->out, "=%s", a->body);
    w->out = end_line(w->out, start);
}

// A definition line "#<command> <name>=<text>" (handlers and gauges).
struct NamedLine {
    Writer *w;
    const char *command;
};

static void write_named(const char *name, const char *text, void *user)
{
    NamedLine *line = (NamedLine *)user;
    int start = dynstr_len(line->w->out);
    line->w->out = putf(line->w->out, "#%s %s=%s", line->command, name, text);
    line->w->out = end_line(line->w->out, start);
}

// Values received from the server (gmcp_..., msdp_..., mssp_...) belong to
// the session.
static void write_number(NamedVar *v, void *user)
{
    Writer *w = (Writer *)user;
    if (v->number == 0 || oob_variable_name(v->name))
        return;
    bool first = dynstr_len(w->out) == 0 || w->out[dynstr_len(w->out) - 1] == '\n';
    w->out = putf(w->out, first ? "#(@%s = %ld" : ", @%s = %ld", v->name, v->number);
}

static void write_text(NamedVar *v, void *user)
{
    Writer *w = (Writer *)user;
    if (dynstr_len(v->text) == 0 || var_is_builtin(v, VAR_TEXT) || oob_variable_name(v->name))
        return;
    w->out = putf(w->out, "#($%s = \"", v->name);
    w->out = var_text_for_save(w->out, &v->text);
    w->out = put(w->out, "\")\n");
}

// The completion words, oldest first so loading them back keeps their order,
// in "#add" lines kept under 80 characters (a line takes at least one word).
struct WordLines {
    DynStr out;
    int line_length;
};

static void write_word(const char *word, void *data)
{
    WordLines *w = (WordLines *)data;
    DynStr escaped = escape_for_save(NULL, word, (int)strlen(word), false);
    int n = dynstr_len(escaped);
    if (w->line_length > 0 && w->line_length + 1 + n >= 80) {
        w->out = put(w->out, "\n");
        w->line_length = 0;
    }
    if (w->line_length == 0) {
        w->out = put(w->out, "#add");
        w->line_length = 4;
    }
    w->out = put(w->out, " ");
    w->out = dynstr_append(w->out, escaped);
    w->line_length += 1 + n;
    dynstr_free(escaped);
}

static DynStr write_words(DynStr out)
{
    WordLines w = {out, 0};
    words_recent_each(write_word, &w);
    if (w.line_length > 0)
        w.out = put(w.out, "\n");
    return w.out;
}

static const char *delim_mode_name(void)
{
    return delim_mode == DELIM_PROGRAM ? "program" : delim_mode == DELIM_CUSTOM ? "custom" : "normal";
}

DynStr definitions_text(DynStr out)
{
    // The length limit bounds the texts of the language, not the file made
    // of all of them: a large set of definitions must still be saved.
    int limit = dynstr_limit;
    dynstr_limit = 0;
    Writer w = {out, ALIASES_PLAIN};
    w.out = putf(w.out, "#savefile-version %d\n", DEFS_VERSION);
    if (default_host[0])
        w.out = putf(w.out, "#host %s %d\n", default_host, default_port);
    w.out = putf(w.out, "#delim %s", delim_mode_name());
    // The set is written right after the name when it begins with the
    // space #delim custom puts in front; any other set needs a separating
    // space, or the name and the set would read back as one word.
    if (delim_mode == DELIM_CUSTOM) {
        if (delim_custom[0] != ' ')
            w.out = put(w.out, " ");
        w.out = put_escaped(w.out, delim_custom);
    }
    w.out = put(w.out, "\n");
    int start = dynstr_len(w.out);
    w.out = putf(w.out, "#groupdelim %s", group_delim);
    w.out = end_line(w.out, start);
    if (init_text[0]) {
        start = dynstr_len(w.out);
        w.out = putf(w.out, "#init =%s", init_text);
        w.out = end_line(w.out, start);
    }
    if (limit)
        w.out = putf(w.out, "#setvar mem=%d\n", limit);
    if (log_buffer_size())
        w.out = putf(w.out, "#setvar buffer=%d\n", log_buffer_size());
    if (receive_prompt_wait_ms)
        w.out = putf(w.out, "#setvar promptwait=%d\n", receive_prompt_wait_ms);
    if (oob_memory_budget != OOB_MEMORY_DEFAULT)
        w.out = putf(w.out, "#setvar oobmem=%d\n", oob_memory_budget);
    alias_walk_ascending(write_alias, &w);
    DynStr lines[2] = {NULL, NULL};
    for (Action *a = action_list; a; a = a->next) {
        int count = action_file_lines(a, lines);
        for (int i = 0; i < count; i++) {
            start = dynstr_len(w.out);
            w.out = dynstr_append(w.out, lines[i]);
            w.out = end_line(w.out, start);
        }
    }
    dynstr_free(lines[0]);
    dynstr_free(lines[1]);
    DynStr line = NULL;
    for (Subst *s = subst_list; s; s = s->next) {
        start = dynstr_len(w.out);
        line = sub_text(line, s);
        w.out = dynstr_append(w.out, line);
        w.out = end_line(w.out, start);
    }
    for (Action *p = prompt_list; p; p = p->next) {
        start = dynstr_len(w.out);
        line = prompt_file_line(line, p);
        w.out = dynstr_append(w.out, line);
        w.out = end_line(w.out, start);
    }
    dynstr_free(line);
    for (Mark *m = mark_list; m; m = m->next) {
        w.out = mark_definition(w.out, m);
        w.out = put(w.out, "\n");
    }
    bool any = false;
    for (int n = NUMVAR_MIN; n <= -1; n++)
        if (*numvar_number(n)) {
            w.out = putf(w.out, any ? ", @%d = %ld" : "#(@%d = %ld", n, *numvar_number(n));
            any = true;
        }
    if (any)
        w.out = put(w.out, ")\n");
    for (int n = NUMVAR_MIN; n <= -1; n++) {
        DynStr t = *numvar_text(n);
        if (dynstr_len(t)) {
            w.out = putf(w.out, "#($%d = \"", n);
            w.out = var_text_for_save(w.out, numvar_text(n));
            w.out = put(w.out, "\")\n");
        }
    }
    int before = dynstr_len(w.out);
    var_walk_ascending(VAR_NUMBER, write_number, &w);
    if (dynstr_len(w.out) > before)
        w.out = put(w.out, ")\n");
    var_walk_ascending(VAR_TEXT, write_text, &w);
    if (opt(OPT_HISTORY))
        for (int back = HISTORY_SLOTS; back >= 1; back--) {
            const char *entry = history_entry(back);
            if (entry && *entry) {
                // #put skips blanks before its text: keep a leading one
                w.out = put(w.out, *entry == ' ' ? "#put \\" : "#put ");
                w.out = escape_keeping_regions(w.out, entry, (int)strlen(entry));
                w.out = put(w.out, "\n");
            }
        }
    if (opt(OPT_WORDS))
        w.out = write_words(w.out);
    for (KeyBinding *b = bind_list; b; b = b->next) {
        start = dynstr_len(w.out);
        w.out = bind_definition(w.out, b);
        w.out = end_line(w.out, start);
    }
    if (!oob_gmcp_supports_default())
        w.out = putf(w.out, "#gmcp supports %s\n", oob_gmcp_supports());
    NamedLine gmcp = {&w, "gmcp"}, msdp = {&w, "msdp"}, gauge = {&w, "gauge"};
    oob_handler_walk(OOB_GMCP, write_named, &gmcp);
    oob_handler_walk(OOB_MSDP, write_named, &msdp);
    gauge_walk(write_named, &gauge);
    w.out = option_lines(w.out, 64);
    for (w.pass = ALIASES_COMMAND_NAMED; w.pass <= ALIASES_ALIAS_NAMED; w.pass++)
        alias_walk_ascending(write_alias, &w);
    // The lines kept from the file loaded, which never run (KEPT_WORD).
    if (kept_lines)
        w.out = dynstr_append(w.out, kept_lines);
    if (kept_last)
        w.out = dynstr_append(w.out, kept_last);
    dynstr_limit = limit;
    return w.out;
}

static const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    const char *back = strrchr(path, '\\');
    if (back && (!slash || back > slash))
        slash = back;
    return slash ? slash + 1 : path;
}

static bool copy_file(const char *from, const char *to)
{
    FILE *in = fopen(from, "rb");
    if (!in)
        return false;
    int fd = open(to, O_WRONLY | O_CREAT | O_EXCL, 0600);
    FILE *out = fd >= 0 ? fdopen(fd, "wb") : NULL;
    if (!out) {
        if (fd >= 0)
            close(fd);
        fclose(in);
        return false;
    }
    char buffer[8192];
    size_t n;
    bool ok = true;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0)
        if (fwrite(buffer, 1, n, out) != n)
            ok = false;
    fclose(in);
    if (fclose(out) != 0 || !ok) {
        unlink(to);
        return false;
    }
    return true;
}

// The folder part of a path, for syncing the rename.
static void sync_folder_of(const char *path)
{
    char folder[CORE_PATH_MAX];
    copy_limited(folder, path, CORE_PATH_MAX - 1);
    char *name = (char *)base_name(folder);
    if (name == folder)
        strcpy(folder, ".");
    else
        *name = 0;
    int fd = open(folder, O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Set while a definitions file runs. A file is a script, so it can hold
// `#load` or `#save` itself: a load from inside a load resets what the
// outer one has read and, where a file loads itself twice, branches without
// end; a save from inside writes the half-read definitions over the very
// file being read. Both are refused while a load runs.
static bool loading = false;

// The window's file when it was not loaded (the player was asked, or
// refused, at start): saving would replace what it holds with nothing.
static char unloaded_file[CORE_PATH_MAX];

bool definitions_refused_while_loading(void)
{
    if (loading)
        core_message("#cannot load or save while the definitions file is loading.\n");
    return loading;
}

int definitions_save(void)
{
    if (definitions_refused_while_loading())
        return -1;
    if (error_stops()) {
        core_message("#will not save after an error!\n");
        return -1;
    }
    if (definitions_file[0] &&
        ((protected_file[0] && !strcmp(definitions_file, protected_file)) ||
         (callbacks && callbacks->may_save && !callbacks->may_save(definitions_file)))) {
        core_message("#not saved: \"%s\" is open in another window.\n", base_name(definitions_file));
        return -1;
    }
    if (!definitions_file[0]) {
        core_message("#warning: no save-file defined!\n");
        return -1;
    }
    if (unloaded_file[0] && !strcmp(definitions_file, unloaded_file)) {
        core_message("#not saved: \"%s\" was not loaded (#load it with all or definitions).\n",
                     base_name(definitions_file));
        return -1;
    }
    core_error = 0;
    if (old_format) {
        old_format = false;
        char backup[CORE_PATH_MAX + 32];
        snprintf(backup, sizeof backup, "%s.wendle-backup", definitions_file);
        if (access(backup, F_OK) != 0 && copy_file(definitions_file, backup))
            core_message("#the old definitions are kept in \"%s\"\n", backup);
    }
    char temp[CORE_PATH_MAX + 64];
    copy_limited(temp, definitions_file, CORE_PATH_MAX - 1);
    char *name = (char *)base_name(temp);
    snprintf(name, sizeof temp - (size_t)(name - temp), "tmpsav%d%d", (int)getpid(), rand() >> 8);

    DynStr text = definitions_text(NULL);
    if (core_error == ERR_NO_MEMORY || core_error == ERR_TOO_LONG) {
        dynstr_free(text);
        errno = 0;
        report_system_error("malloc");
        return -1;
    }
    int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        core_message("#error: cannot write to temporary file \"%s\": %s\n", temp, system_error_text(errno));
        dynstr_free(text);
        return -1;
    }
    // Keep the permissions of the file we replace.
    struct stat st;
    if (stat(definitions_file, &st) == 0)
        fchmod(fd, st.st_mode & 07777);
    const char *p = dynstr_text(text);
    int left = dynstr_len(text);
    int written = left;
    bool ok = true;
    while (left > 0) {
        ssize_t n = write(fd, p, (size_t)left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= (int)n;
    }
    if (ok && fsync(fd) != 0)
        ok = false;
    int saved_errno = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved_errno = errno;
    }
    if (!ok) {
        core_message("#error: cannot write to temporary file \"%s\": %s\n", temp, system_error_text(saved_errno));
        unlink(temp);
        dynstr_free(text);
        return -1;
    }
    if (rename(temp, definitions_file) != 0) {
        core_message("#error: cannot move temporary file \"%s\" to \"%s\": %s\n", temp, definitions_file,
                     system_error_text(errno));
        unlink(temp);
        dynstr_free(text);
        return -1;
    }
    sync_folder_of(definitions_file);
    // From now on the file loads without a question.
    defs_trust_record(definitions_file, dynstr_text(text), (size_t)written);
    dynstr_free(text);
    return 1;
}

// ---- reading ------------------------------------------------------------

// The file's bytes, read whole before any line runs.
struct FileText {
    char *bytes;
    size_t size;
};

// Reads the file; false after saying why it could not be opened or read.
static bool read_file_text(const char *path, FileText *text, bool *opened)
{
    text->bytes = NULL;
    text->size = 0;
    *opened = false;
    FILE *f = fopen(path, "rb");
    if (!f) {
        core_message("#error: cannot open file \"%s\": %s\n", path, system_error_text(errno));
        return false;
    }
    *opened = true;
    size_t capacity = 0;
    bool ok = true;
    for (;;) {
        if (text->size == capacity) {
            size_t grown = capacity ? capacity * 2 : 8192;
            char *bytes = (char *)realloc(text->bytes, grown);
            if (!bytes) {
                errno = ENOMEM;
                ok = false;
                break;
            }
            text->bytes = bytes;
            capacity = grown;
        }
        size_t n = fread(text->bytes + text->size, 1, capacity - text->size, f);
        text->size += n;
        if (n == 0) {
            ok = !ferror(f);
            break;
        }
    }
    int saved_errno = errno;
    fclose(f);
    if (!ok) {
        core_message("#error: cannot read file \"%s\": %s\n", path, system_error_text(saved_errno));
        free(text->bytes);
        text->bytes = NULL;
        text->size = 0;
    }
    return ok;
}

void definitions_kept_clear(void)
{
    dynstr_free(kept_lines);
    kept_lines = NULL;
    dynstr_free(kept_last);
    kept_last = NULL;
}

static const char KEPT_UNENDED[] = "has no line end and did not run";

// A kept line is written back behind this word, which loading knows: it
// never runs again (run in another place and state, what it did before it
// failed could undo what the file holds), and it stays until the player
// edits it.
static const char KEPT_WORD[] = "#savefile-kept";

static void keep_line(const char *raw, int length, int number, const char *why)
{
    int limit = dynstr_limit;
    dynstr_limit = 0;  // kept whole, whatever the limit of the language
    if (!strcmp(why, KEPT_UNENDED)) {
        kept_last = dynstr_copy_bytes(kept_last, raw, length);
    } else {
        // a line kept before is kept once, not behind a second word
        int lead = (int)(skip_spaces(raw) - raw);
        int word = (int)sizeof KEPT_WORD - 1;
        if (length >= lead + word + 1 && !strncmp(raw + lead, KEPT_WORD, (size_t)word) && raw[lead + word] == ' ') {
            raw += lead + word + 1;
            length -= lead + word + 1;
        }
        kept_lines = dynstr_append_text(kept_lines, KEPT_WORD);
        kept_lines = dynstr_append_char(kept_lines, ' ');
        kept_lines = dynstr_append_bytes(kept_lines, raw, length);
        kept_lines = dynstr_append_char(kept_lines, '\n');
    }
    dynstr_limit = limit;
    if (core_error == ERR_NO_MEMORY)
        return;
    core_message("#line %d of \"%s\" %s: it stays in the file as it is.\n", number, base_name(definitions_file), why);
}

// A compatibility alias the file defined itself is the player's: keep it,
// and never add a second alias of the same name.
static void add_missing_alias(const char *name, const char *body)
{
    if (!alias_find(name))
        alias_add(name, body);
}

static void install_compatibility_aliases(int version)
{
    if (version <= 0) {
        keys_install_default_keypad();
        core_message("#default keypad settings loaded\n");
    }
    if (version <= 1) {
        keys_install_default_editing();
        core_message("#default editing keys settings loaded\n");
    }
    if (version != 5) {
        static const char *const names[] = {"compact", "debug", "echo", "info", "keyecho", "speedwalk", "wrap"};
        for (const char *o : names) {
            char line[512];
            snprintf(line, sizeof line,
                     "#alias #%s={#if ($(1)==\"on\") #option +%s; #else #if ($(1)==\"off\") #option -%s; #else "
                     "#option %s}",
                     o, o, o, o);
            char name[32];
            snprintf(name, sizeof name, "#%s", o);
            const char *body = strchr(line, '=') + 1;
            add_missing_alias(name, body);
        }
        core_message("#compatibility aliases loaded:\n\t%s\n", "#compact, #debug, #echo, #info, #keyecho, #speedwalk, #wrap");
    }
    add_missing_alias("#lines", "#setvar lines=$0");
    add_missing_alias("#settimer", "#setvar timer=$0");
    dynstr_limit = 1048576;
    core_message("#compatibility aliases loaded:\n\t%s\n", "#lines, #settimer");
    core_message("#max text/strings length set to 1048576 bytes\n\tuse \"#setvar mem\" to change it\n\n#wait...");
    out_flush();
    sleep(1);
    out_text("ok\n");
}

// Lines of files before version 7 escaped a reference once per level of
// nesting it had to survive; now a reference is substituted at the depth of
// the definition it stands in. Rewrites the body of an #alias, #action,
// #act, #prompt, #bind or #init line so each reference is substituted at
// the same moment as before.
static bool is_reference_start(char c)
{
    return isdigit((unsigned char)c) || isalpha((unsigned char)c) || c == '_' || c == '{';
}

static DynStr convert_old_escapes(DynStr line)
{
    const char *p = skip_spaces(dynstr_text(line));
    static const char *const words[] = {"#alias", "#action", "#act", "#prompt", "#bind", "#init"};
    bool defining = false;
    for (const char *w : words) {
        size_t n = strlen(w);
        if (!strncmp(p, w, n) && (p[n] == ' ' || p[n] == '\t'))
            defining = true;
    }
    if (!defining)
        return line;
    const char *eq = first_unnested(p, '=');
    if (!*eq)
        return line;
    int body_at = (int)(eq + 1 - line);
    int length = dynstr_len(line) - body_at;
    char *body = (char *)malloc((size_t)length + 1);
    if (!body)
        return line;
    memcpy(body, line + body_at, (size_t)length + 1);
    unsigned char *marks = nesting_marks(body, length);
    if (!marks) {
        free(body);
        return line;
    }
    DynStr out = dynstr_copy_bytes(NULL, line, body_at);
    int i = 0;
    while (i < length) {
        int k = 0;
        while (i + k < length && body[i + k] == '\\')
            k++;
        int j = i + k;
        bool reference = j + 1 < length && (body[j] == '$' || body[j] == '@') && is_reference_start(body[j + 1]);
        if (!reference) {
            out = dynstr_append_bytes(out, body + i, k > 0 ? k : 1);
            i += k > 0 ? k : 1;
            continue;
        }
        int depth = marks[j] & MARK_DEPTH;
        if (k >= depth) {
            // escaped beyond its depth: the extra backslashes keep it literal
            for (int b = 0; b < k - depth; b++)
                out = dynstr_append_char(out, '\\');
            out = dynstr_append_char(out, body[j]);
        } else {
            out = dynstr_append_char(out, body[j]);
            if (isdigit((unsigned char)body[j + 1]))
                out = dynstr_append_char(out, '^');  // substitute it early, as before
        }
        i = j + 1;
    }
    free(marks);
    free(body);
    if (error_stops()) {
        dynstr_free(out);
        core_error = 0;
        return line;
    }
    dynstr_free(line);
    return out;
}

// Whether the line's first word is exactly `word`.
static bool first_word_is(const char *line, const char *word)
{
    size_t n = strlen(word);
    return !strncmp(line, word, n) && (line[n] == 0 || line[n] == ' ' || line[n] == '\t');
}

int definitions_load(void)
{
    if (definitions_refused_while_loading())
        return 0;
    if (!definitions_file[0]) {
        core_message("#warning: no save-file defined!\n");
        return 0;
    }
    FileText text;
    bool opened;
    if (!read_file_text(definitions_file, &text, &opened))
        return opened ? -1 : 0;
    int result = definitions_load_text(text.bytes, text.size);
    free(text.bytes);
    return result;
}

static bool live_alias(const char *word, void *) { return alias_lookup_body(word) != NULL; }

static int load_text(const char *bytes, size_t size, bool definitions_only);

int definitions_load_text(const char *bytes, size_t size) { return load_text(bytes, size, false); }

// With `definitions_only`, a line that would act at once (start a
// program, use a file, connect, change a setting, send, run other
// commands) is left out; the aliases it would find are the ones the
// file's lines have defined so far, as the dispatcher finds them.
static int load_text(const char *bytes, size_t size, bool definitions_only)
{
    int saved_nice = nice_value;
    unsigned char saved_info = options[OPT_INFO];
    nice_value = 0;
    options[OPT_INFO] = 0;
    definitions_reset_all();
    definitions_kept_clear();
    receive_prompt_wait_ms = 0;
    bool option_line = false;
    bool words_line = false;
    int version = 0;
    DynStr line = dynstr_new(99);
    DefsLineReader reader = {bytes, bytes + size, 1};
    SurveyAliases aliases = {live_alias, NULL, NULL};
    int left_out = 0;
    loading = true;
    delim_file_lines = true;
    for (;;) {
        const char *raw;
        int length, number;
        int got = defs_next_line(&reader, &raw, &length, &number);
        if (got == 0)
            break;
        if (got == 2) {
            core_message("#error: missing newline at end of file \"%s\"\n", definitions_file);
            keep_line(raw, length, number, KEPT_UNENDED);
            break;
        }
        if (!defs_join_line(raw, length, &line)) {
            core_message("#error: cannot load save-file: got a line longer than limit\n");
            keep_line(raw, length, number, "is longer than the limit");
            continue;
        }
        const char *p = skip_spaces(dynstr_text(line));
        if (!*p)
            continue;
        if (first_word_is(p, KEPT_WORD)) {
            keep_line(raw, length, number, "was kept from before and does not run until it is edited");
            continue;
        }
        if (first_word_is(p, "#savefile-version")) {
            version = atoi(p + 17);
            continue;
        }
        if (!strncmp(p, "#option", 7))
            option_line = true;
        // The saved words are the whole list as it was, the words of the
        // history lines loaded before them included: start it afresh.
        if (!words_line && first_word_is(p, "#add")) {
            words_clear_recent();
            words_line = true;
        }
        if (definitions_only) {
            SurveyLine what;
            survey_line(p, &aliases, &what);
            if (what.acts) {
                left_out++;
                continue;
            }
        }
        core_error = 0;
        bool converted = version >= 1 && version <= 6;
        if (converted) {
            int offset = (int)(p - line);
            line = convert_old_escapes(line);
            p = dynstr_text(line) + (offset <= dynstr_len(line) ? offset : 0);
        }
        run_line(p, 1);
        if (error_stops()) {
            // A line of an older file keeps the form it ran in, which the
            // file's new version reads the same way.
            if (converted)
                keep_line(p, (int)strlen(p), number, "could not be read");
            else
                keep_line(raw, length, number, "could not be read");
        }
    }
    loading = false;
    delim_file_lines = false;
    dynstr_free(line);
    core_error = 0;
    if (left_out)
        core_message("#%d line%s that act%s at load %s left out: the next save leaves %s out of the file.\n",
                     left_out, left_out == 1 ? "" : "s", left_out == 1 ? "s" : "", left_out == 1 ? "was" : "were",
                     left_out == 1 ? "it" : "them");
    if (!strcmp(definitions_file, unloaded_file))
        unloaded_file[0] = 0;
    if (version > DEFS_VERSION)
        core_message("#warning: this wendle version is too old!\n");
    else if (version <= 5) {
        core_message("\n#warning: config file is from an older version\n");
        install_compatibility_aliases(version);
    }
    old_format = version >= 1 && version <= 6;
    nice_value = saved_nice;
    if (!option_line)
        options[OPT_INFO] = saved_info;
    return 1;
}

static bool definitions_file_readable(const char *file) { return access(file, R_OK) == 0; }

// ---- loading a file Brackle did not write ---------------------------------

// Where the question came from, which says what its answer does.
enum { ASKED_BY_LOAD = 1, ASKED_BY_OPEN, ASKED_AT_START };

// The one open question: the file and the bytes the player was shown, which
// are the bytes that run when the answer comes.
static struct {
    int origin;
    char file[CORE_PATH_MAX];
    FileText text;
} question;

static void drop_question(void)
{
    free(question.text.bytes);
    question.text.bytes = NULL;
    question.origin = 0;
}

// The file a name stands for (as #load would choose it), into `out`.
static void resolve_name(const char *name, char *out)
{
    char current[CORE_PATH_MAX];
    copy_limited(current, definitions_file, CORE_PATH_MAX - 1);
    set_definitions_file(name);
    copy_limited(out, definitions_file, CORE_PATH_MAX - 1);
    copy_limited(definitions_file, current, CORE_PATH_MAX - 1);
}

// A file Brackle did not write, to be loaded without a choice: the shell
// asks the player, or, where it cannot, the load is refused. Takes the text.
// True when the question was put.
static bool ask_or_refuse(int origin, const char *file, FileText *text)
{
    const char *name = base_name(file);
    bool can_ask = callbacks && callbacks->ask_load;
    if (can_ask && question.origin) {
        core_message("#load: first answer the question about \"%s\".\n", base_name(question.file));
        can_ask = false;
    } else if (!can_ask && origin == ASKED_AT_START) {
        core_message("#\"%s\" was not saved by this Brackle, and its lines would run: it is not loaded. "
                     "#load it with all or definitions (#help load).\n",
                     name);
    } else if (!can_ask) {
        core_message("#load: \"%s\" was not saved by this Brackle, and its lines would run: add all, definitions "
                     "or cancel (#help load).\n",
                     name);
    }
    if (!can_ask) {
        free(text->bytes);
        text->bytes = NULL;
        return false;
    }
    DynStr summary = survey_file(NULL, text->bytes, text->size, name, NULL);
    question.origin = origin;
    copy_limited(question.file, file, CORE_PATH_MAX - 1);
    question.text = *text;
    text->bytes = NULL;
    callbacks->ask_load(file, summary ? dynstr_text(summary) : "");
    dynstr_free(summary);
    return true;
}

static void name_chosen_file(const char *file)
{
    copy_limited(definitions_file, file, CORE_PATH_MAX - 1);
    if (opt(OPT_INFO))
        core_message("#save-file set to \"%s\"\n", definitions_file);
}

static void report_load(int result)
{
    if (result == 1) {
        if (opt(OPT_INFO))
            core_message("#settings loaded from file.\n");
    } else if (result == -1) {
        bind_clear();
        bind_defaults();
        dynstr_limit = 1048576;
        core_message("#emergency loaded default settings.\n");
    }
}

// The last word of a #load argument when it is a choice (the argument is
// cut before it): CORE_LOAD_ALL, _DEFINITIONS, _CANCEL, or 0.
static int take_choice(char *arg)
{
    int n = (int)strlen(arg);
    while (n > 0 && (arg[n - 1] == ' ' || arg[n - 1] == '\t'))
        arg[--n] = 0;
    char *word = arg + n;
    while (word > arg && word[-1] != ' ' && word[-1] != '\t')
        word--;
    int choice = !strcmp(word, "all")           ? CORE_LOAD_ALL
                 : !strcmp(word, "definitions") ? CORE_LOAD_DEFINITIONS
                 : !strcmp(word, "cancel")      ? CORE_LOAD_CANCEL
                                                : 0;
    if (choice) {
        *word = 0;
        n = (int)(word - arg);
        while (n > 0 && (arg[n - 1] == ' ' || arg[n - 1] == '\t'))
            arg[--n] = 0;
    }
    return choice;
}

void definitions_load_named(char *name)
{
    int choice = take_choice(name);
    if (!*name && !definitions_file[0]) {
        core_message("#save-file not defined.\n");
        return;
    }
    char file[CORE_PATH_MAX];
    if (*name)
        resolve_name(name, file);
    else
        copy_limited(file, definitions_file, CORE_PATH_MAX - 1);
    if (choice == CORE_LOAD_CANCEL) {
        core_message("#nothing loaded from \"%s\".\n", base_name(file));
        return;
    }
    if (!definitions_file_readable(file)) {
        if (*name)
            name_chosen_file(file);  // as always: the name is taken, and the error says why it did not load
        report_load(definitions_load());
        return;
    }
    FileText text;
    bool opened;
    if (!read_file_text(file, &text, &opened)) {
        if (*name)
            name_chosen_file(file);
        report_load(opened ? -1 : 0);
        return;
    }
    if (!choice && !defs_trust_known(text.bytes, text.size)) {
        ask_or_refuse(ASKED_BY_LOAD, file, &text);
        return;
    }
    if (question.origin)
        drop_question();  // this load answers it
    if (*name)
        name_chosen_file(file);
    int result = load_text(text.bytes, text.size, choice == CORE_LOAD_DEFINITIONS);
    free(text.bytes);
    report_load(result);
}

// The steps of switching to another file, once its text is read.
static int open_with_text(const char *file, FileText *text, bool definitions_only)
{
    if (definitions_file[0])
        definitions_save();
    init_text[0] = 0;
    default_host[0] = 0;
    default_port = 0;
    timer_clear();
    options_reset();
    receive_prompt_wait_ms = 0;
    delim_mode = DELIM_NORMAL;
    nice_value = 0;
    copy_limited(definitions_file, file, CORE_PATH_MAX - 1);
    load_text(text->bytes, text->size, definitions_only);
    free(text->bytes);
    text->bytes = NULL;
    return 0;
}

int definitions_open(const char *name)
{
    char file[CORE_PATH_MAX];
    resolve_name(name ? name : "", file);
    if (!file[0] || access(file, R_OK) != 0) {
        if (definitions_file[0])
            definitions_save();
        init_text[0] = 0;
        default_host[0] = 0;
        default_port = 0;
        timer_clear();
        options_reset();
        receive_prompt_wait_ms = 0;
        delim_mode = DELIM_NORMAL;
        nice_value = 0;
        set_definitions_file(name);
        definitions_reset_all();
        definitions_kept_clear();
        bind_defaults();
        if (opt(OPT_INFO))
            core_message("#new definition file \"%s\"\n", definitions_file);
        return definitions_save() == 1 ? 0 : -1;
    }
    FileText text;
    bool opened;
    if (!read_file_text(file, &text, &opened))
        return -1;
    if (!defs_trust_known(text.bytes, text.size))
        return ask_or_refuse(ASKED_BY_OPEN, file, &text) ? 1 : -1;
    if (question.origin)
        drop_question();
    return open_with_text(file, &text, false);
}

int definitions_load_at_start(void)
{
    FileText text;
    bool opened;
    if (!read_file_text(definitions_file, &text, &opened))
        return -1;
    if (defs_trust_known(text.bytes, text.size)) {
        int result = load_text(text.bytes, text.size, false);
        free(text.bytes);
        return result;
    }
    copy_limited(unloaded_file, definitions_file, CORE_PATH_MAX - 1);
    ask_or_refuse(ASKED_AT_START, definitions_file, &text);
    return 0;
}

const char *definitions_load_question(void) { return question.origin ? question.file : NULL; }

int definitions_answer_load(int choice)
{
    if (!question.origin)
        return 0;
    int origin = question.origin;
    char file[CORE_PATH_MAX];
    copy_limited(file, question.file, CORE_PATH_MAX - 1);
    FileText text = question.text;
    question.text.bytes = NULL;
    question.origin = 0;
    core_error = 0;
    current_conn = default_conn;
    bool definitions_only = choice == CORE_LOAD_DEFINITIONS;
    if (choice != CORE_LOAD_ALL && choice != CORE_LOAD_DEFINITIONS) {
        if (origin == ASKED_AT_START)
            core_message("#\"%s\" was not loaded: it is not saved over until it is (#load, with all or "
                         "definitions).\n",
                         base_name(file));
        else
            core_message("#nothing loaded from \"%s\".\n", base_name(file));
    } else if (origin == ASKED_BY_OPEN) {
        open_with_text(file, &text, definitions_only);
    } else {
        if (origin == ASKED_BY_LOAD)
            name_chosen_file(file);
        else
            copy_limited(definitions_file, file, CORE_PATH_MAX - 1);
        report_load(load_text(text.bytes, text.size, definitions_only));
        // as at start: without a host to connect to, the #init commands run now
        if (origin == ASKED_AT_START && !default_host[0] && init_text[0]) {
            char copy[CORE_PATH_MAX];
            copy_limited(copy, init_text, CORE_PATH_MAX - 1);
            dispatch_instruction(copy, 0, 0, 1);
        }
    }
    free(text.bytes);
    return 1;
}
