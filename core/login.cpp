/*
 * Keeps one pending login for a connection and sends it when that connection is open: in form mode
 * the whole filled-in form as one line, in prompt mode the name and then the password, each in
 * answer to a newly counted prompt on the default connection. login_set copies the texts and picks
 * the handle, login_prompt_seen counts prompts, and each call to login_tick checks whether a line
 * is due and clears sending_handle once the last one is sent. The kept form and password also let
 * login_masked hide the password in shown lines, until the next login_set or login_clear.
 */
#include "core/login.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "core/conn.h"
#include "core/output.h"
#include "core/prompt.h"
#include "core/state.h"
#include "core/text.h"
#include "net/net.h"

// What masks lines stays until the next login is set; what is sent goes
// with its connection.
static char *form;
static char *name;
static char *password;
// True sends name and password at separate prompts instead of filling the form.
static bool at_prompts;
// -1 means nothing is left to send; the form and password still mask lines.
static int sending_handle = -1;
// Becomes 1 once the name has gone out in prompt mode.
static int lines_sent;
// prompts_used trails prompts_seen; a gap means a new prompt, so each prompt sends at most one
// line.
static unsigned prompts_seen, prompts_used;

// Accepts a null pointer; the string is zeroed before free and the pointer is nulled.
static void forget(char **text)
{
    if (*text) {
        // the password must not linger in freed memory
        memset(*text, 0, strlen(*text));
        free(*text);
    }
    *text = NULL;
}

void login_clear(void)
{
    forget(&form);
    forget(&name);
    forget(&password);
    sending_handle = -1;
    lines_sent = 0;
    prompts_seen = prompts_used = 0;
}

// Null or empty text becomes NULL, so every later check treats an empty name, password or form as
// absent; running out of memory is fatal.
static char *copy_of(const char *text)
{
    if (!text || !*text)
        return NULL;
    char *copy = text_dup(text);
    if (!copy)
        fatal_system_error("malloc");
    return copy;
}

void login_set(int handle, const char *form_text, const char *name_text, const char *password_text,
               bool prompts)
{
    login_clear();
    form = copy_of(form_text);
    name = copy_of(name_text);
    password = copy_of(password_text);
    at_prompts = prompts;
    // Prompt mode needs a name or a password, form mode a form; otherwise, or when conn_row finds
    // no such connection, nothing is sent.
    bool something = prompts ? name || password : form != NULL;
    sending_handle = something && conn_row(handle) ? handle : -1;
}

void login_connection_closed(int handle)
{
    if (handle == sending_handle)
        sending_handle = -1;
}

void login_prompt_seen(void)
{
    // Prompts count only while a login is pending for the default connection.
    if (sending_handle >= 0 && sending_handle == default_conn)
        prompts_seen++;
}

// Only the first four password places are recorded, so only those are masked.
enum { SPANS_MAX = 4 };
struct Span {
    int from, to;
};

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Does the line match the form? The password's places go into spans.
static bool match_form(const char *line, Span *spans, int *count)
{
    const char *f = form;
    const char *l = line;
    *count = 0;
    while (*f) {
        // Placeholders match case-sensitively; other form bytes match without regard to case, and
        // a run of blanks in the form needs at least one blank in the line.
        bool is_name = !strncmp(f, "{name}", 6);
        bool is_password = !strncmp(f, "{password}", 10);
        if (is_name || is_password) {
            f += is_name ? 6 : 10;
            const char *start = l;
            // A trailing {password} takes the rest of the line; elsewhere a placeholder takes one
            // word, stopping at a blank or the form's next literal byte. Form "{name}:{password}"
            // on "bob:secret" stops the name at ':', then records the span from 4 to 10.
            if (is_password && !*f) {
                l += strlen(l);  // the rest of the line, blanks and all
            } else {
                // one word, up to a blank or the form's next character
                while (*l && !is_blank(*l) && !(*f && *f != '{' && !is_blank(*f) && *l == *f))
                    l++;
            }
            // An empty placeholder fails the match.
            if (l == start)
                return false;
            if (is_password && *count < SPANS_MAX)
                spans[(*count)++] = {(int)(start - line), (int)(l - line)};
            continue;
        }
        if (is_blank(*f)) {
            if (!is_blank(*l))
                return false;
            while (is_blank(*f))
                f++;
            while (is_blank(*l))
                l++;
            continue;
        }
        if (tolower((unsigned char)*f) != tolower((unsigned char)*l))
            return false;
        f++;
        l++;
    }
    while (is_blank(*l))
        l++;
    // Trailing blanks are allowed; a form without {password} never matches, since no span is
    // recorded.
    return *l == 0 && *count > 0;
}

// The result is the line itself, LOGIN_MASK, or the text in scratch, which lasts only until
// scratch changes.
const char *login_masked(const char *line, DynStr *scratch)
{
    if (password && !strcmp(line, password))
        return LOGIN_MASK;
    Span spans[SPANS_MAX];
    int count;
    if (!form || !match_form(line, spans, &count))
        return line;
    dynstr_clear(*scratch);
    int at = 0;
    for (int i = 0; i < count; i++) {
        *scratch = dynstr_append_bytes(*scratch, line + at, spans[i].from - at);
        *scratch = dynstr_append_text(*scratch, LOGIN_MASK);
        at = spans[i].to;
    }
    *scratch = dynstr_append_text(*scratch, line + at);
    // If scratch is still null, the whole mask is returned rather than the unmasked line.
    return *scratch ? dynstr_text(*scratch) : LOGIN_MASK;
}

// The form with the name and the password (or the mask) in their places.
static DynStr fill_form(DynStr out, const char *password_text)
{
    for (const char *f = form; *f;) {
        if (!strncmp(f, "{name}", 6)) {
            // A missing name fills in as nothing.
            out = dynstr_append_text(out, name ? name : "");
            f += 6;
        } else if (!strncmp(f, "{password}", 10)) {
            out = dynstr_append_text(out, password_text);
            f += 10;
        } else {
            out = dynstr_append_bytes(out, f, 1);
            f++;
        }
    }
    return out;
}

// Sends one line of the login, shown (unless the server reads without
// echo) the way a typed line is, with the password masked.
static void send_login_line(const char *line, const char *shown)
{
    if (!(line_mode & LINE_MODE_NO_ECHO)) {
        const char *prompt = dynstr_text(*prompt_text);
        // An unfinished prompt on the login connection is removed before the echo.
        if (*prompt && sending_handle == default_conn && prompt_is_unfinished(prompt))
            prompt_remove();
        out_text(hilite_start);
        out_text(shown);
        out_text(hilite_end);
        out_char('\n');
        out_column = 0;
    }
    conn_send_line(sending_handle, line);
}

void login_tick(void)
{
    if (sending_handle < 0)
        return;
    if (!conn_row(sending_handle)) {
        sending_handle = -1;
        return;
    }
    // Waits, keeping the login, until the connection is open.
    if (net_state(sending_handle) != CONN_OPEN)
        return;
    int handle = sending_handle;
    // Form mode sends at once; the real line is zeroed before it is freed.
    if (!at_prompts) {
        DynStr line = fill_form(NULL, password ? password : "");
        DynStr shown = fill_form(NULL, LOGIN_MASK);
        send_login_line(line ? dynstr_text(line) : "", shown ? dynstr_text(shown) : "");
        if (line)
            memset(line, 0, (size_t)dynstr_len(line));
        dynstr_free(line);
        dynstr_free(shown);
        sending_handle = -1;
        return;
    }
    // Prompt mode acts only on the default connection and only after a new prompt.
    if (handle != default_conn || prompts_seen == prompts_used)
        return;
    prompts_used = prompts_seen;
    // The first prompt gets the name when there is one; without a password that ends the login.
    if (lines_sent == 0 && name) {
        lines_sent = 1;
        send_login_line(name, name);
        if (!password)
            sending_handle = -1;
        return;
    }
    // Otherwise the password goes out (empty if none), and the login is done.
    send_login_line(password ? password : "", LOGIN_MASK);
    sending_handle = -1;
}
