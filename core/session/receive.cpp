#include "core/session/receive.h"

#include <stdlib.h>
#include <string.h>

#include "core/kinds/actions.h"
#include "core/screen/message.h"
#include "core/base/dynstr.h"
#include "core/session/fire.h"
#include "core/session/login.h"
#include "core/screen/output.h"
#include "core/session/show.h"
#include "core/screen/prompt.h"
#include "core/base/state.h"
#include "core/session/telnet.h"
#include "core/text/text.h"
#include "core/screen/speech.h"
#include "core/kinds/timers.h"

enum { REPRINT_ENTRIES = 512, REPRINT_BYTES = 4096 };

// The connection whose text is being processed (null: emulated text).
static ConnRow *receiving;
static bool from_default = true;

// The pending text of emulated text while no connection is open. A
// connection's own is kept in its row.
static DynStr unconnected_pending;

// Where the unfinished line of this connection's text is kept, for joining
// with the text that continues it; a null row stands for the default one.
// $prompt holds the default connection's in its interpreted form.
static DynStr *pending_of(ConnRow *row)
{
    if (!row)
        row = conn_row(default_conn);
    return row ? &row->pending : &unconnected_pending;
}

// Is the text the default connection's? Asked for every line: an action
// may switch the default or close the connection in the middle of a read.
static bool text_is_default(const ConnRow *row) { return !row || (row->id && row->handle == default_conn); }

int receive_prompt_wait_ms;
// When the default connection's provisional text last changed.
static long long provisional_since;

static char reprint_bytes[REPRINT_BYTES];
static int reprint_used;
static int reprint_offsets[REPRINT_ENTRIES];
static int reprint_count;

// The first prompt mark (IAC GA / IAC EOR, recorded by the telnet layer)
// in [from, to] of the chunk, relative to `from`; -1 if none. Marks before
// `from` belong to text already processed and are taken.
static int mark_inside(int from, int to)
{
    int at;
    while ((at = telnet_peek_prompt_mark()) >= 0 && at < from)
        telnet_take_prompt_mark();
    return at >= from && at <= to ? at - from : -1;
}

// Does the connection's server end its prompts with a mark?
static bool marks_prompts(const ConnRow *row)
{
    return row && (row->flags & (CONN_FLAG_PROMPT_REQUESTED | CONN_FLAG_PROMPT_MARKED));
}

// A prompt recognised by its mark that the prompt list did not claim is
// offered once to the actions, so they can read what it shows (HP and the
// like); it stays on display as the prompt.
static void offer_prompt(const char *text, int length)
{
    if (!action_list)
        return;
    DynStr copy = dynstr_copy_bytes(NULL, text, length);
    if (!copy && length > 0)
        return;
    bool offering = action_offering_prompt;
    action_offering_prompt = true;
    action_search(dynstr_text(copy), length, 0, LIST_ACTIONS);
    action_offering_prompt = offering;
    dynstr_free(copy);
}

// Takes the marks up to `to`: their text has been processed.
static void take_marks(int to)
{
    int at;
    while ((at = telnet_peek_prompt_mark()) >= 0 && at <= to)
        telnet_take_prompt_mark();
}

void receive_reprint_add(const char *text)
{
    int n = (int)strlen(text) + 1;
    if (reprint_count >= REPRINT_ENTRIES || n > REPRINT_BYTES - reprint_used) {
        core_message("#line too long, discarded from prompt reprint buffer\n");
        return;
    }
    memcpy(reprint_bytes + reprint_used, text, (size_t)n);
    reprint_offsets[reprint_count++] = reprint_used;
    reprint_used += n;
}

// Takes the oldest sent line; prints it after a recognised prompt when
// `print` is set. True if one was printed.
static bool reprint_take_oldest(bool print)
{
    if (!opt(OPT_REPRINT) || reprint_count == 0)
        return false;
    if (print) {
        out_printf("(%s)\n", reprint_bytes);
        out_column = 0;
    }
    int n = (int)strlen(reprint_bytes) + 1;
    memmove(reprint_bytes, reprint_bytes + n, (size_t)(reprint_used - n));
    reprint_used -= n;
    for (int i = 1; i < reprint_count; i++)
        reprint_offsets[i - 1] = reprint_offsets[i] - n;
    reprint_count--;
    return print;
}

static bool reprint_oldest(void) { return reprint_take_oldest(true); }

void receive_reprint_clear(void) { reprint_used = reprint_count = 0; }

void receive_reset(void)
{
    prompt_reset();
    dynstr_clear(unconnected_pending);
    for (int i = 0; i < CONN_ROWS; i++)
        dynstr_clear(conn_table[i].pending);
    reprint_used = reprint_count = 0;
    receiving = NULL;
    from_default = true;
}

// The pending text on the screen no longer belongs to the default
// connection: it stays there as an ordinary line, no longer kept below
// other output. What it continues with is the business of its own row.
static void leave_screen(void)
{
    if (!prompt_pending)
        return;
    if (prompt_displayed()) {
        prompt_keep_line();
    } else if (dynstr_len(*prompt_text) > 0) {
        // erased for other output: show it once more, as a finished line,
        // without the name of whichever connection is being read now
        prompt_pending = false;
        bool saved = from_default;
        from_default = true;
        receive_print_line(dynstr_text(*prompt_text));
        from_default = saved;
    }
    prompt_reset();
}

void receive_default_closed(void) { leave_screen(); }

void receive_default_changing(void)
{
    leave_screen();
    // text emulated while no connection was open continues nothing later
    if (!conn_row(default_conn))
        dynstr_clear(unconnected_pending);
}

void receive_print_line(const char *line)
{
    prompt_remove();
    if (!from_default && receiving && receiving->id)
        out_printf("##%s> ", receiving->id);
    bool received = printing_received;
    printing_received = true;
    print_line(line, 1);
    printing_received = received;
}

// The text as a terminal would leave it: a backspace removes the previous
// character, CR returns to the start, ESC [ K clears to the end; then as
// many backspaces as put the cursor back where the server left it (or one
// CR for the start).
static DynStr interpret(DynStr out, const char *text, int length)
{
    dynstr_clear(out);
    int cursor = 0;
    for (int i = 0; i < length; i++) {
        char c = text[i];
        int used = dynstr_len(out);
        if (c == '\b') {
            if (cursor > 0) {
                memmove(out + cursor - 1, out + cursor, (size_t)(used - cursor));
                dynstr_truncate(out, used - 1);
                cursor--;
            }
        } else if (c == '\r') {
            cursor = 0;
        } else if (c == 27 && i + 2 < length && text[i + 1] == '[' && text[i + 2] == 'K') {
            dynstr_truncate(out, cursor);
            i += 2;
        } else if (cursor < used && c != 27) {
            out[cursor++] = c;
        } else if (cursor < used) {
            // an escape sequence is inserted whole, taking no column
            int j = i + 1;
            if (j < length && text[j] == '[') {
                j++;
                while (j < length && !((text[j] >= 'A' && text[j] <= 'Z') || (text[j] >= 'a' && text[j] <= 'z')))
                    j++;
            }
            if (j < length)
                j++;
            int n = j - i;
            out = dynstr_make_room(out, n);
            if (dynstr_capacity(out) - dynstr_len(out) < n)
                return out;
            memmove(out + cursor + n, out + cursor, (size_t)(used - cursor));
            memcpy(out + cursor, text + i, (size_t)n);
            dynstr_set_length(out, used + n);
            cursor += n;
            i = j - 1;
        } else {
            out = dynstr_append_char(out, c);
            cursor++;
        }
    }
    int used = dynstr_len(out);
    if (cursor < used) {
        if (cursor == 0)
            out = dynstr_append_char(out, '\r');
        else
            for (int i = cursor; i < used; i++)
                out = dynstr_append_char(out, '\b');
    }
    return out;
}

// Prompt detection on a text of the default connection: the prompt list
// has its say, then a prompt mark inside the text wins. Returns the prompt
// length (0: none, n, or PROMPT_ALL); *by_mark tells whether a mark decided
// it without the prompt list claiming the text.
static int detect_prompt(const char *text, int length, int mark_from, int mark_prefix, bool *by_mark)
{
    isprompt_length = 0;
    if (prompt_list)
        action_search(text, length, 0, LIST_PROMPTS);
    int found = isprompt_length;
    isprompt_length = 0;
    *by_mark = false;
    if (marks_prompts(receiving) && mark_from >= 0) {
        int at = mark_inside(mark_from, mark_from + length - mark_prefix);
        if (at >= 0 && at + mark_prefix > 0) {
            *by_mark = found == 0;
            found = at + mark_prefix;
        }
    }
    return found;
}

static void process_line(const char *text, int length, int mark_from, int mark_prefix);

// Prints a recognised complete-line prompt and goes on with what follows it.
static void complete_line_prompt(const char *text, int length, int chars, int mark_from, int mark_prefix,
                                 bool by_mark)
{
    *prompt_text = dynstr_copy_bytes(*prompt_text, text, chars);
    if (by_mark)
        offer_prompt(text, chars);
    DynStr prompt = dynstr_copy_bytes(NULL, text, chars);
    bool received = printing_received;
    printing_received = true;
    speech_prompt_begin();
    print_line(dynstr_text(prompt), 0);
    speech_prompt_end();
    printing_received = received;
    speech_prompt_arrived(true);
    if (!reprint_oldest()) {
        out_column = 0;
        out_char('\n');
    }
    dynstr_free(prompt);
    if (chars >= length)
        return;
    int rest_from = mark_from, rest_prefix = mark_prefix - chars;
    if (rest_prefix < 0) {
        rest_from = mark_from < 0 ? -1 : mark_from - rest_prefix;
        rest_prefix = 0;
    }
    process_line(text + chars, length - chars, rest_from, rest_prefix);
}

// Step for a complete line (without its LF). `mark_from` is the line's
// offset in the chunk (-1 when it did not come from it), `mark_prefix` the
// bytes in front of it that came from earlier chunks.
static void process_line(const char *text, int length, int mark_from, int mark_prefix)
{
    // Each line starts clean: an error in the commands of the line before
    // (maybe at the end of the previous chunk) has been reported and ends there.
    core_error = 0;
    // Actions may run #emulate and so come back here: each level keeps its
    // copy of the line in a buffer of its own.
    enum { LEVELS = 8 };
    static DynStr buffers[LEVELS];
    static int level;
    DynStr own = NULL;
    DynStr *buffer = level < LEVELS ? &buffers[level] : &own;
    *buffer = dynstr_copy_bytes(*buffer, text, length);
    if (!*buffer && length > 0)
        return;
    const char *line = dynstr_text(*buffer);
    level++;
    bool done = false;
    if (from_default) {
        prompt_pending = false;
        *last_line_text = dynstr_copy_bytes(*last_line_text, line, length);
        if (prompt_list || (marks_prompts(receiving) && mark_from >= 0)) {
            bool by_mark;
            int found = detect_prompt(line, length, mark_from, mark_prefix, &by_mark);
            if (found != 0 && visible_length(line) < screen_columns) {
                int chars = found == PROMPT_ALL || found > length ? length : found;
                complete_line_prompt(line, length, chars, mark_from, mark_prefix, by_mark);
                done = true;
            }
        }
    }
    if (!done) {
        action_line_shown = false;
        int matched = action_list ? action_search(line, length, 0, LIST_ACTIONS) : 0;
        if (!matched || (opt(OPT_AUTOPRINT) && !action_line_shown))
            receive_print_line(line);
    }
    level--;
    dynstr_free(own);
}

// Step for the unterminated end of the data.
static void process_unterminated(const char *text, int length, int mark_from, int mark_prefix)
{
    if (!from_default) {
        process_line(text, length, mark_from, mark_prefix);
        return;
    }
    core_error = 0;
    if (prompt_pending && prompt_length != PROMPT_PROVISIONAL)
        prompt_end_line(false);
    DynStr piece = dynstr_copy_bytes(NULL, text, length);
    int found = PROMPT_PROVISIONAL;
    bool by_mark = false;
    if (prompt_list || marks_prompts(receiving))
        found = detect_prompt(dynstr_text(piece), length, mark_from, mark_prefix, &by_mark);
    if (!text_is_default(receiving)) {
        // a prompt command made another connection the default: this text
        // is no longer the one kept on the screen
        dynstr_free(piece);
        from_default = false;
        process_line(text, length, mark_from, mark_prefix);
        return;
    }
    // only a provisional line may go on; a recognised prompt ends here
    DynStr *pending = pending_of(receiving);
    if (found == PROMPT_PROVISIONAL) {
        *pending = dynstr_copy_bytes(*pending, dynstr_text(piece), length);
        provisional_since = clock_now_ms();
    } else
        dynstr_clear(*pending);
    *prompt_text = interpret(*prompt_text, dynstr_text(piece), length);
    prompt_pending = true;
    prompt_length = found;
    if (by_mark)
        offer_prompt(dynstr_text(piece), found > 0 && found < length ? found : length);
    dynstr_free(piece);
    prompt_remove();
    prompt_show();
    speech_prompt_arrived(found != PROMPT_PROVISIONAL);
    if (receiving && receiving->handle == default_conn)
        login_prompt_seen();
    if (found != PROMPT_PROVISIONAL && reprint_oldest())
        prompt_end_line(false);
}

// The provisional text turned out to be a prompt (its mark came later).
static void promote_pending(void)
{
    DynStr *pending = pending_of(receiving);
    if (dynstr_len(*pending) == 0)
        return;
    core_error = 0;
    // taken from the row before any command runs: it goes on no further
    DynStr text = *pending;
    *pending = NULL;
    prompt_length = PROMPT_ALL;
    speech_prompt_completed();
    offer_prompt(text, dynstr_len(text));
    dynstr_free(text);
    if (reprint_oldest())
        prompt_end_line(false);
}

// Runs `step` as if `row` were being read (the default connection's text
// when `as_default`), keeping the error code, the current connection and
// whatever read is in progress: it may be called from a command that sends.
static void as_receiving(ConnRow *row, bool as_default, void (*step)(void))
{
    ConnRow *saved_row = receiving;
    bool saved_default = from_default;
    int saved_error = core_error;
    int saved_conn = current_conn;
    receiving = row;
    from_default = as_default;
    step();
    receiving = saved_row;
    from_default = saved_default;
    core_error = saved_error;
    current_conn = saved_conn;
}

// The player answered the default connection's provisional text: it was
// the prompt. It stays on its line (the typed line follows it) and is
// offered to the actions as a marked prompt is; the oldest line of the
// reprint buffer answered it and goes without being shown, since the
// typed line is already below the prompt.
static void promote_answered(void)
{
    DynStr *pending = pending_of(receiving);
    DynStr text = *pending;
    *pending = NULL;
    prompt_length = PROMPT_ALL;
    reprint_take_oldest(false);
    core_error = 0;
    offer_prompt(text, dynstr_len(text));
    dynstr_free(text);
}

// The same for a connection that is not the default one: its unfinished
// line is on the screen as a line already; the actions see it once.
static void end_answered_elsewhere(void)
{
    DynStr *pending = &receiving->pending;
    DynStr text = *pending;
    *pending = NULL;
    core_error = 0;
    offer_prompt(text, dynstr_len(text));
    dynstr_free(text);
}

void receive_line_sent(int handle)
{
    ConnRow *row = conn_row(handle);
    if (!row || !(row->flags & CONN_FLAG_ACTIVE))
        return;
    if (text_is_default(row)) {
        if (prompt_pending && prompt_length == PROMPT_PROVISIONAL)
            as_receiving(row, true, promote_answered);
    } else if (dynstr_len(row->pending) > 0) {
        as_receiving(row, false, end_answered_elsewhere);
    }
}

// A provisional text alone for the wait: taken for the prompt as if its
// mark had come now.
static void promote_quiet(void)
{
    if (dynstr_len(*pending_of(receiving)) == 0) {
        prompt_length = PROMPT_ALL;
        return;
    }
    promote_pending();
}

long receive_prompt_due(long long now)
{
    if (receive_prompt_wait_ms <= 0 || !prompt_pending || prompt_length != PROMPT_PROVISIONAL)
        return -1;
    ConnRow *row = conn_row(default_conn);
    if (!row || !(row->flags & CONN_FLAG_ACTIVE))
        return -1;
    long long due = provisional_since + receive_prompt_wait_ms;
    if (now < due)
        return (long)(due - now);
    as_receiving(row, true, promote_quiet);
    return -1;
}

// Step 1: the pending text was completed by a line feed.
static void complete_pending(void)
{
    core_error = 0;
    prompt_pending = false;
    if (prompt_length != PROMPT_PROVISIONAL) {
        prompt_end_line(true);
        return;
    }
    DynStr *pending = pending_of(receiving);
    DynStr line = *pending;
    *pending = NULL;
    int length = dynstr_len(line);
    *last_line_text = dynstr_copy_bytes(*last_line_text, dynstr_text(line), length);
    action_line_shown = false;
    int matched = action_search(dynstr_text(line), length, 1, LIST_ACTIONS);
    if (!matched && prompt_displayed()) {
        speech_prompt_completed();
        prompt_keep_line();
    } else if (!matched || (opt(OPT_AUTOPRINT) && !action_line_shown)) {
        // its display is gone: show the whole line (heard once already when
        // it was spoken as it stood)
        bool heard = speech_prompt_spoken();
        if (heard)
            speech_quiet_begin();
        receive_print_line(dynstr_text(line));
        if (heard)
            speech_quiet_end();
    }
    dynstr_free(line);
}

void receive_text(ConnRow *row, const char *data, int length)
{
    if (row && !(row->flags & CONN_FLAG_ACTIVE)) {
        take_marks(length);
        return;
    }
    // NUL is dropped from what is received, as the telnet decoder drops it
    // from the wire (there, marks never have one to count): emulated text
    // holding one would otherwise reach the lines, $prompt and $last_line.
    char *without_nul = NULL;
    if (length > 0 && memchr(data, 0, (size_t)length)) {
        without_nul = (char *)malloc((size_t)length);
        if (!without_nul) {
            core_error = ERR_NO_MEMORY;
            return;
        }
        int n = 0;
        for (int i = 0; i < length; i++)
            if (data[i])
                without_nul[n++] = data[i];
        data = without_nul;
        length = n;
    }
    action_index_new_chunk();
    ConnRow *saved_row = receiving;
    bool saved_default = from_default;
    receiving = row;
    from_default = text_is_default(row);
    const char *p = data;
    const char *end = data + length;
    if (row && !saved_row && telnet_peek_prompt_mark() >= 0) {
        row->flags |= CONN_FLAG_PROMPT_MARKED;
        // a mark that came alone after an unfinished line makes it the prompt
        if (from_default && prompt_pending && prompt_length == PROMPT_PROVISIONAL &&
            telnet_peek_prompt_mark() == 0) {
            telnet_take_prompt_mark();
            promote_pending();
        }
    }
    // (asked again: the actions offered a promoted prompt may have switched the default)
    from_default = text_is_default(row);
    DynStr *pending = pending_of(row);
    bool shown = from_default && prompt_pending;  // the screen holds this connection's pending text
    if (p < end && shown && *p == '\n') {
        complete_pending();
        p++;
    } else if (p < end && dynstr_len(*pending) > 0) {
        // the unfinished line of this connection goes on: join it with the
        // new data (taken from the row first, as commands may run)
        const char *lf = (const char *)memchr(p, '\n', (size_t)(end - p));
        const char *stop = lf ? lf : end;
        int prefix = dynstr_len(*pending);
        DynStr joined = *pending;
        *pending = NULL;
        joined = dynstr_append_bytes(joined, p, (int)(stop - p));
        if (shown) {
            prompt_pending = false;
            prompt_remove();
        }
        if (lf || dynstr_len(joined) >= RECEIVE_PENDING_MAX)
            process_line(dynstr_text(joined), dynstr_len(joined), 0, prefix);
        else
            process_unterminated(dynstr_text(joined), dynstr_len(joined), 0, prefix);
        dynstr_free(joined);
        p = lf ? lf + 1 : end;
    } else if (p < end && shown) {
        // a recognised prompt: the new text starts a line of its own
        prompt_end_line(false);
        prompt_pending = false;
    }
    while (p < end) {
        from_default = text_is_default(row);
        const char *lf = (const char *)memchr(p, '\n', (size_t)(end - p));
        int offset = (int)(p - data);
        if (!lf) {
            process_unterminated(p, (int)(end - p), offset, 0);
            break;
        }
        process_line(p, (int)(lf - p), offset, 0);
        p = lf + 1;
    }
    if (row)
        take_marks(length);
    receiving = saved_row;
    from_default = saved_default;
    free(without_nul);
}
