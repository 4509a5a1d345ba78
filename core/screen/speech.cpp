#include "core/screen/speech.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/screen/message.h"
#include "core/base/dynstr.h"
#include "core/screen/output.h"
#include "core/screen/prompt.h"
#include "core/screen/speech_client.h"
#include "core/base/state.h"
#include "core/text/text.h"
#include "core/base/clock.h"

bool speech_on;
bool speech_screen_reader;
bool speech_wanted;
bool speech_interrupt;
bool speech_echo;
int speech_quiet_depth;

namespace {

enum {
    QUEUE_SIZE = 1024,          // waiting messages; a longer flood drops the oldest
    LINE_MAX_BYTES = 2048,      // a longer line is spoken in pieces
    CHARS_PER_SECOND = 15,      // about the daemon's speed at its default rate
    FLOOD_SECONDS = 10,         // more waiting than this gives way to a count
    PROVISIONAL_MS = 300,       // an unfinished line that stays this long is spoken
    OPEN_TIMEOUT_MS = 5000,     // a daemon that has not answered by then is given up
    TICK_MS = 50,               // how often waiting lines are looked at
};

struct Item {
    char *text;   // UTF-8, one line
    long round;   // the core round it arrived in
};

Item queue[QUEUE_SIZE];
int queue_first, queue_count;
int dropped;     // lines dropped for a flood, not yet counted aloud
long round_now;  // the current core round
long spoken_round = -1;  // round of the last message handed over

bool latin1;
int echo_depth;
bool in_prompt;

char line[LINE_MAX_BYTES + 1];
int line_length;
char prompt_line[LINE_MAX_BYTES + 1];
int prompt_length_bytes;
enum { TAP_TEXT, TAP_ESC, TAP_CSI } tap_state;

long prompt_serial, prompt_spoken_serial;
long long prompt_arrived_ms;

int rate = INT_MIN;  // INT_MIN: the daemon's own
char voice[64];      // "": the daemon's own

// The text as UTF-8 for the daemon: Latin-1 is converted, and
// in a UTF-8 session a byte that starts no valid character becomes U+FFFD;
// control characters become blanks (a message is one line).
DynStr to_utf8(const char *text, int n, bool from_latin1)
{
    DynStr out = dynstr_new(n + 8);
    const unsigned char *p = (const unsigned char *)text;
    for (int i = 0; i < n && out;) {
        unsigned c = p[i];
        if (c < 0x80) {
            char b = (char)(c < 0x20 || c == 0x7F ? ' ' : c);
            out = dynstr_append_bytes(out, &b, 1);
            i++;
            continue;
        }
        if (from_latin1) {
            char two[2] = {(char)(0xC0 | (c >> 6)), (char)(0x80 | (c & 0x3F))};
            out = dynstr_append_bytes(out, two, 2);
            i++;
            continue;
        }
        int need = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
        bool ok = need > 0 && i + need < n;
        for (int k = 1; ok && k <= need; k++)
            ok = (p[i + k] & 0xC0) == 0x80;
        if (ok && need == 2 && ((c == 0xE0 && p[i + 1] < 0xA0) || (c == 0xED && p[i + 1] >= 0xA0)))
            ok = false;
        if (ok && need == 3 && ((c == 0xF0 && p[i + 1] < 0x90) || (c == 0xF4 && p[i + 1] >= 0x90)))
            ok = false;
        if (ok) {
            out = dynstr_append_bytes(out, text + i, need + 1);
            i += need + 1;
        } else {
            out = dynstr_append_bytes(out, "\xEF\xBF\xBD", 3);
            i++;
        }
    }
    return out;
}

void drop_first(void)
{
    free(queue[queue_first].text);
    queue[queue_first].text = NULL;
    queue_first = (queue_first + 1) % QUEUE_SIZE;
    queue_count--;
}

void clear_queue(void)
{
    while (queue_count > 0)
        drop_first();
    dropped = 0;
}

// Queues one message; blank text is not spoken.
void enqueue(const char *text, int n, bool utf8)
{
    DynStr s = to_utf8(text, n, !utf8 && latin1);
    if (!s)
        return;
    // the daemon's message is one line: its breaks are blanks here
    const char *start = skip_spaces(dynstr_text(s));
    int len = (int)strlen(start);
    while (len > 0 && start[len - 1] == ' ')
        len--;
    if (len == 0) {
        dynstr_free(s);
        return;
    }
    if (queue_count == QUEUE_SIZE) {
        drop_first();
        dropped++;
    }
    char *copy = (char *)malloc((size_t)len + 1);
    if (copy) {
        memcpy(copy, start, (size_t)len);
        copy[len] = 0;
        int at = (queue_first + queue_count) % QUEUE_SIZE;
        queue[at].text = copy;
        queue[at].round = round_now;
        queue_count++;
    }
    dynstr_free(s);
}

void end_line(void)
{
    enqueue(line, line_length, false);
    line_length = 0;
}

// Characters of the text, counting each UTF-8 character once.
int characters(const char *text)
{
    int n = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        if ((*p & 0xC0) != 0x80)
            n++;
    return n;
}

int flood_budget(void)
{
    int per_second = CHARS_PER_SECOND;
    if (rate != INT_MIN)
        per_second = per_second * (200 + rate) / 200;  // rate 100 about one and a half times
    if (per_second < 5)
        per_second = 5;
    return per_second * FLOOD_SECONDS;
}

// The oldest waiting lines give way while the rest would take too long.
void thin_flood(void)
{
    int total = 0;
    for (int i = 0; i < queue_count; i++)
        total += characters(queue[(queue_first + i) % QUEUE_SIZE].text);
    int budget = flood_budget();
    while (queue_count > 1 && total > budget) {
        total -= characters(queue[queue_first].text);
        drop_first();
        dropped++;
    }
}

// New output stops what is spoken from an earlier round.
void interrupt_older(void)
{
    if (queue_count == 0 || queue[(queue_first + queue_count - 1) % QUEUE_SIZE].round != round_now)
        return;
    bool older = false;
    while (queue_count > 0 && queue[queue_first].round != round_now) {
        drop_first();
        older = true;
    }
    if (older || (speech_client_busy() > 0 && spoken_round != round_now)) {
        speech_client_cancel();
        dropped = 0;
    }
}

void hand_over(void)
{
    if (speech_client_state() != SPEECH_READY || speech_client_busy() > 0)
        return;
    if (dropped > 0) {
        char summary[64];
        snprintf(summary, sizeof summary, dropped == 1 ? "%d more line" : "%d more lines", dropped);
        dropped = 0;
        speech_client_say(summary);
        return;
    }
    if (queue_count == 0)
        return;
    spoken_round = queue[queue_first].round;
    speech_client_say(queue[queue_first].text);
    drop_first();
}

void apply_voice_settings(void)
{
    if (rate != INT_MIN)
        speech_client_set_rate(rate);
    if (voice[0])
        speech_client_set_voice(voice);
}

void speak_pending_prompt(void)
{
    prompt_spoken_serial = prompt_serial;
    enqueue(prompt_line, prompt_length_bytes, false);
}

}  // namespace

static int tick_once(void);

// ---- the output channel's bytes ---------------------------------------------

void speech_tap(const char *bytes, int n)
{
    char *buf = in_prompt ? prompt_line : line;
    int *len = in_prompt ? &prompt_length_bytes : &line_length;
    for (int i = 0; i < n; i++) {
        unsigned char c = (unsigned char)bytes[i];
        if (tap_state == TAP_ESC) {
            tap_state = c == '[' ? TAP_CSI : TAP_TEXT;
            continue;
        }
        if (tap_state == TAP_CSI) {
            if (c >= 0x40 && c <= 0x7E)
                tap_state = TAP_TEXT;  // colours, erasing and column moves are not spoken
            continue;
        }
        switch (c) {
        case 0x1B:
            tap_state = TAP_ESC;
            break;
        case '\n':
            if (in_prompt)
                break;
            end_line();
            break;
        case '\r':
            *len = 0;  // what follows is written over the line
            break;
        case '\b':
            while (*len > 0 && ((unsigned char)buf[*len - 1] & 0xC0) == 0x80)
                (*len)--;
            if (*len > 0)
                (*len)--;
            break;
        case '\t':
            c = ' ';
            /* fall through */
        default:
            if (c < 0x20 || c == 0x7F)
                break;
            if (*len == LINE_MAX_BYTES) {
                if (in_prompt)
                    break;
                end_line();
            }
            buf[(*len)++] = (char)c;
            break;
        }
    }
}

void speech_quiet_begin(void) { speech_quiet_depth++; }
void speech_quiet_end(void)
{
    if (speech_quiet_depth > 0)
        speech_quiet_depth--;
}

void speech_echo_begin(void)
{
    echo_depth++;
    if (!speech_echo)
        speech_quiet_begin();
}

void speech_echo_end(void)
{
    if (echo_depth == 0)
        return;
    echo_depth--;
    if (!speech_echo)
        speech_quiet_end();
}

// ---- the pending text ---------------------------------------------------------

void speech_prompt_begin(void)
{
    in_prompt = true;
    prompt_length_bytes = 0;
}

void speech_prompt_end(void) { in_prompt = false; }

void speech_prompt_arrived(bool final)
{
    if (!speech_on && !speech_wanted)
        return;
    prompt_serial++;
    prompt_arrived_ms = clock_now_ms();
    if (final)
        speak_pending_prompt();
}

void speech_prompt_completed(void)
{
    if ((speech_on || speech_wanted) && prompt_serial != prompt_spoken_serial)
        speak_pending_prompt();
}

bool speech_prompt_spoken(void) { return prompt_serial == prompt_spoken_serial; }

// ---- speaking --------------------------------------------------------------

void speech_say(const char *text, bool utf8)
{
    if (speech_on || speech_wanted)
        enqueue(text, (int)strlen(text), utf8);
}

void speech_stop(void)
{
    clear_queue();
    if (speech_client_state() == SPEECH_READY)
        speech_client_cancel();
}

void speech_say_now(const char *text, bool utf8)
{
    if (!speech_on)
        return;
    speech_stop();
    enqueue(text, (int)strlen(text), utf8);
    hand_over();
}

void speech_set_latin1(bool on) { latin1 = on; }

void speech_set_mode(bool on)
{
    if (!on) {
        bool was = speech_on || speech_wanted;
        speech_wanted = false;
        if (speech_on) {
            clear_queue();
            speech_client_cancel();
        }
        speech_on = false;
        speech_screen_reader = false;
        line_length = 0;
        if (was)
            speech_client_close();
        return;
    }
    if (speech_on || speech_wanted)
        return;
    speech_wanted = true;
    // A server asking now, before the daemon answers, is told a screen
    // reader is in use: the player chose reader mode.
    speech_screen_reader = true;
    speech_client_open();
    apply_voice_settings();
}

int speech_tick(void)
{
    int next = tick_once();
    round_now++;  // what arrives from now on belongs to the next round
    return next;
}

static int tick_once(void)
{
    if (speech_wanted) {
        int state = speech_client_state();
        if (state == SPEECH_READY) {
            speech_wanted = false;
            speech_on = true;
            speech_screen_reader = true;
            core_message("#reader mode on\n");
            out_flush();
        } else if (state == SPEECH_FAILED || state == SPEECH_CLOSED) {
            speech_wanted = false;
            speech_screen_reader = false;
            clear_queue();
            line_length = 0;
            core_message("#tts: no speech: %s (is the speech-dispatcher package installed?)\n",
                         *speech_client_error() ? speech_client_error() : "speech-dispatcher did not answer");
            out_flush();
        } else if (speech_client_opening_ms() >= OPEN_TIMEOUT_MS) {
            speech_wanted = false;
            speech_screen_reader = false;
            clear_queue();
            line_length = 0;
            core_message("#tts: no speech: speech-dispatcher is not answering\n");
            out_flush();
        } else {
            thin_flood();  // what arrives meanwhile waits, as a flood would
            return TICK_MS;
        }
    }
    if (!speech_on)
        return -1;
    if (speech_client_state() == SPEECH_FAILED) {
        speech_set_mode(false);
        core_message("#tts: %s; reader mode off\n", speech_client_error());
        out_flush();
        return -1;
    }
    if (prompt_serial != prompt_spoken_serial && prompt_pending &&
        clock_now_ms() - prompt_arrived_ms >= PROVISIONAL_MS)
        speak_pending_prompt();
    if (speech_interrupt)
        interrupt_older();
    thin_flood();
    hand_over();
    bool waiting = queue_count > 0 || dropped > 0 || speech_client_busy() > 0 ||
                   (prompt_serial != prompt_spoken_serial && prompt_pending);
    return waiting ? TICK_MS : -1;
}

void speech_reset(void)
{
    speech_set_mode(false);
    clear_queue();
    speech_interrupt = false;
    speech_echo = false;
    speech_quiet_depth = 0;
    echo_depth = 0;
    in_prompt = false;
    line_length = prompt_length_bytes = 0;
    tap_state = TAP_TEXT;
    rate = INT_MIN;
    voice[0] = 0;
    latin1 = false;
}

// ---- voice settings ----------------------------------------------------------

static void reopen_for_defaults(void)
{
    if (!speech_on)
        return;
    // the daemon has no request for "your own setting again": a new
    // connection starts from it
    speech_on = false;
    clear_queue();
    speech_client_close();
    speech_wanted = true;
    speech_client_open();
    apply_voice_settings();
}

int speech_rate(void) { return rate; }
const char *speech_voice(void) { return voice; }

void speech_set_rate(int value)
{
    rate = value;
    if (rate == INT_MIN)
        reopen_for_defaults();
    else if (speech_on || speech_wanted)
        speech_client_set_rate(rate);
}

bool speech_set_voice(const char *name)
{
    if (strlen(name) >= sizeof voice || strpbrk(name, "\r\n"))
        return false;
    snprintf(voice, sizeof voice, "%s", name);
    if (!voice[0])
        reopen_for_defaults();
    else if (speech_on || speech_wanted)
        speech_client_set_voice(voice);
    return true;
}
