#include "core/session/login.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "core/session/conn.h"
#include "core/kinds/edit.h"
#include "core/screen/output.h"
#include "core/screen/prompt.h"
#include "core/base/state.h"
#include "core/text/text.h"
#include "net/net.h"

// What masks lines stays until the next login is set; what is sent goes
// with its connection. `password` is the one copy of the password the
// process keeps: every other one is wiped as soon as it has been used.
static char *form;
static char *name;
static char *password;
static size_t password_length;
static bool at_prompts;
static int sending_handle = -1;
static int lines_sent;
static unsigned prompts_seen, prompts_used;
static bool text_seen;

void login_wipe(void *bytes, size_t length)
{
    if (bytes && length)
        explicit_bzero(bytes, length);
}

static void forget(char **text)
{
    if (*text) {
        // the password must not linger in freed memory
        login_wipe(*text, strlen(*text));
        free(*text);
    }
    *text = NULL;
}

void login_clear(void)
{
    forget(&form);
    forget(&name);
    forget(&password);
    password_length = 0;
    sending_handle = -1;
    lines_sent = 0;
    prompts_seen = prompts_used = 0;
    text_seen = false;
}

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
    password_length = password ? strlen(password) : 0;
    at_prompts = prompts;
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
    if (sending_handle >= 0 && sending_handle == default_conn) {
        prompts_seen++;
        text_seen = true;
    }
}

void login_text_seen(int handle)
{
    if (sending_handle >= 0 && handle == sending_handle)
        text_seen = true;
}

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The bytes of a line to hide, one flag each: where the password itself
// stands, and where the form puts a password when the line matches it.
static char *hidden;
static size_t hidden_size;

// Does the rest of the line match the rest of the form? A "{name}" is one
// word; a "{password}" is any text, blanks and quotes and all, tried from
// the longest so that `"{password}"` takes a quoted password whole. The
// password's places are marked in `hidden`.
static bool match_from(const char *f, const char *line, int at, int length)
{
    while (*f) {
        bool is_name = !strncmp(f, "{name}", 6);
        bool is_password = !strncmp(f, "{password}", 10);
        if (is_password) {
            f += 10;
            for (int end = length; end > at; end--)
                if (match_from(f, line, end, length)) {
                    for (int i = at; i < end; i++)
                        hidden[i] = 1;
                    return true;
                }
            return false;
        }
        if (is_name) {
            f += 6;
            // one word, up to a blank or the form's next character
            int start = at;
            while (at < length && !is_blank(line[at]) &&
                   !(*f && *f != '{' && !is_blank(*f) && line[at] == *f))
                at++;
            if (at == start)
                return false;
            continue;
        }
        if (is_blank(*f)) {
            if (at >= length || !is_blank(line[at]))
                return false;
            while (is_blank(*f))
                f++;
            while (at < length && is_blank(line[at]))
                at++;
            continue;
        }
        if (at >= length || tolower((unsigned char)*f) != tolower((unsigned char)line[at]))
            return false;
        f++;
        at++;
    }
    while (at < length && is_blank(line[at]))
        at++;
    return at == length;
}

const char *login_masked(const char *line, DynStr *scratch)
{
    if (!password && !form)
        return line;
    int length = (int)strlen(line);
    if ((size_t)length + 1 > hidden_size) {
        char *grown = (char *)realloc(hidden, (size_t)length + 1);
        if (!grown)
            fatal_system_error("malloc");
        hidden = grown;
        hidden_size = (size_t)length + 1;
    }
    memset(hidden, 0, (size_t)length);
    bool any = false;
    // the password as it was sent, wherever it stands and whatever is around it
    if (password_length > 0)
        for (int i = 0; i + (int)password_length <= length; i++)
            if (!memcmp(line + i, password, password_length)) {
                memset(hidden + i, 1, password_length);
                any = true;
            }
    // a login line typed by hand with another password (no longer line
    // can be typed)
    if (form && length < EDIT_SIZE && strstr(form, "{password}") && match_from(form, line, 0, length))
        any = true;
    if (!any)
        return line;
    dynstr_clear(*scratch);
    for (int i = 0; i < length;) {
        if (!hidden[i]) {
            int from = i;
            while (i < length && !hidden[i])
                i++;
            *scratch = dynstr_append_bytes(*scratch, line + from, i - from);
            continue;
        }
        while (i < length && hidden[i])
            i++;
        *scratch = dynstr_append_text(*scratch, LOGIN_MASK);
    }
    return *scratch ? dynstr_text(*scratch) : LOGIN_MASK;
}

// The form with the name and the password (or the mask) in their places,
// in one allocation of the exact size, so that no grown and freed buffer
// keeps a piece of the password.
static char *fill_form(const char *password_text)
{
    size_t name_length = name ? strlen(name) : 0, secret_length = strlen(password_text), size = 1;
    for (const char *f = form; *f;) {
        if (!strncmp(f, "{name}", 6)) {
            size += name_length;
            f += 6;
        } else if (!strncmp(f, "{password}", 10)) {
            size += secret_length;
            f += 10;
        } else {
            size++;
            f++;
        }
    }
    char *out = (char *)malloc(size);
    if (!out)
        fatal_system_error("malloc");
    char *o = out;
    for (const char *f = form; *f;) {
        if (!strncmp(f, "{name}", 6)) {
            memcpy(o, name ? name : "", name_length);
            o += name_length;
            f += 6;
        } else if (!strncmp(f, "{password}", 10)) {
            memcpy(o, password_text, secret_length);
            o += secret_length;
            f += 10;
        } else
            *o++ = *f++;
    }
    *o = 0;
    return out;
}

// Sends one line of the login, shown (unless the server reads without
// echo) the way a typed line is, with the password masked.
static void send_login_line(const char *line, const char *shown)
{
    if (!(line_mode & LINE_MODE_NO_ECHO)) {
        const char *prompt = dynstr_text(*prompt_text);
        if (*prompt && sending_handle == default_conn && prompt_is_unfinished(prompt))
            prompt_remove();
        out_text(hilite_start);
        out_text(shown);
        out_text(hilite_end);
        out_char('\n');
        out_column = 0;
    }
    conn_send_line(sending_handle, line);
    // out of the connection's line buffer and into the socket's queue at
    // once, where it is wiped as it goes out
    conn_flush_lines();
}

void login_tick(void)
{
    if (sending_handle < 0)
        return;
    if (!conn_row(sending_handle)) {
        sending_handle = -1;
        return;
    }
    if (net_state(sending_handle) != CONN_OPEN)
        return;
    int handle = sending_handle;
    if (!at_prompts) {
        // a server says something first: a line sent before that may be
        // taken for something else, or lost
        if (!text_seen)
            return;
        char *line = fill_form(password ? password : "");
        char *shown = fill_form(LOGIN_MASK);
        send_login_line(line, shown);
        forget(&line);
        free(shown);
        sending_handle = -1;
        return;
    }
    if (handle != default_conn || prompts_seen == prompts_used)
        return;
    prompts_used = prompts_seen;
    if (lines_sent == 0 && name) {
        lines_sent = 1;
        send_login_line(name, name);
        if (!password)
            sending_handle = -1;
        return;
    }
    send_login_line(password ? password : "", LOGIN_MASK);
    sending_handle = -1;
}
