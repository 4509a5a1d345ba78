// #tts.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/commands/handlers.h"
#include "core/lang/arguments.h"
#include "core/run/dispatch.h"
#include "core/base/dynstr.h"
#include "core/text/literal.h"
#include "core/screen/speech.h"
#include "core/base/state.h"
#include "core/text/text.h"
#include "core/lang/variables.h"

// A word of the argument, or false when it holds captured text (which is
// spoken, never read as a keyword) or is not that word.
static bool plain_word_is(const char *p, const char *word, const char **rest)
{
    // Matches word at the start of p and requires a blank or the end after it, so "rated" is not
    // "rate". On a match, rest points past the blanks.
    size_t n = strlen(word);
    if (strncmp(p, word, n) != 0)
        return false;
    const char *after = p + n;
    if (*after && *after != ' ' && *after != '\t')
        return false;
    *rest = skip_spaces(after);
    return true;
}

static bool read_switch(const char *p, const char *name, bool *value)
{
    // Empty text reports the switch. Only exactly "on" or "off" sets it, and the second letter 'n'
    // means on. Any other text returns false, so "#tts echo hello" is spoken.
    if (!*p) {
        core_message("#%s is %s\n", name, *value ? "on" : "off");
        return true;
    }
    if (strcmp(p, "on") == 0 || strcmp(p, "off") == 0) {
        *value = p[1] == 'n';
        core_message("#%s %s\n", name, *value ? "on" : "off");
        return true;
    }
    return false;
}

static void report_state(void)
{
    char rate_text[16];
    // INT_MIN stands for the default rate, and an empty voice name for the default voice.
    if (speech_rate() == INT_MIN)
        snprintf(rate_text, sizeof rate_text, "%s", "default");
    else
        snprintf(rate_text, sizeof rate_text, "%d", speech_rate());
    core_message("#reader mode is %s; voice: %s; rate: %s; new text %s; own commands %s\n",
                 speech_on ? "on" : speech_wanted ? "starting" : "off", speech_voice()[0] ? speech_voice() : "default",
                 rate_text, speech_interrupt ? "interrupts" : "waits", speech_echo ? "spoken" : "not spoken");
}

// Voice settings reach the daemon only as the library's own requests; a
// value from received text never does.
static bool setting_refused(const char *p)
{
    if (!literal_holds(p, (int)strlen(p)))
        return false;
    core_message("#tts: received text cannot change the voice\n");
    return true;
}

void cmd_tts(char *arg)
{
    const char *p = skip_spaces(arg);
    const char *rest;
    if (!*p) {
        report_state();
        return;
    }
    // The whole argument must be exactly on, off or stop; anything longer falls through to the
    // words below.
    if (strcmp(p, "on") == 0) {
        if (speech_on)
            report_state();
        speech_set_mode(true);
        return;
    }
    if (strcmp(p, "off") == 0) {
        bool was = speech_on;
        speech_set_mode(false);
        if (was)
            core_message("#reader mode off\n");
        return;
    }
    if (strcmp(p, "stop") == 0) {
        speech_stop();
        return;
    }
    if (plain_word_is(p, "rate", &rest)) {
        if (setting_refused(rest))
            return;
        char *end;
        long n = strtol(rest, &end, 10);
        // "default" is tested before the number. Otherwise there must be digits, with only blanks
        // after them, from -100 to 100: "-20" is taken, while "150" and "20x" are refused.
        if (strcmp(rest, "default") == 0) {
            speech_set_rate(INT_MIN);
        } else if (end == rest || *skip_spaces(end) || n < -100 || n > 100) {
            core_message("#tts: the rate is a number from -100 to 100, or default\n");
            return;
        } else {
            speech_set_rate((int)n);
        }
        report_state();
        return;
    }
    if (plain_word_is(p, "voice", &rest)) {
        if (setting_refused(rest))
            return;
        if (!*rest) {
            report_state();
            return;
        }
        if (strcmp(rest, "default") == 0) {
            speech_set_voice("");
        } else if (!speech_set_voice(rest)) {
            core_message("#tts: that is no voice name\n");
            return;
        }
        report_state();
        return;
    }
    if (plain_word_is(p, "interrupt", &rest) && read_switch(rest, "tts interrupt", &speech_interrupt))
        return;
    if (plain_word_is(p, "echo", &rest) && read_switch(rest, "tts echo", &speech_echo))
        return;
    // anything else is text to speak; captured text stays text
    DynStr text = NULL;
    // Text starting with '(' is read as an argument through read_argument. Other text is copied
    // and unescaped, and literal_unescape returns the length to cut to.
    if (*p == '(') {
        int mode;
        long start, end;
        if (!read_argument(p, &text, &mode, "tts", true, &start, &end)) {
            dynstr_free(text);
            return;
        }
    } else {
        text = dynstr_copy_text(text, p);
        if (!text)
            return;
        bool literal;
        dynstr_truncate(text, literal_unescape(text, dynstr_len(text), &literal));
    }
    // Text is spoken only while reader mode is on or starting; otherwise the message says how to
    // turn it on.
    if (!speech_on && !speech_wanted)
        core_message("#tts: reader mode is off (#tts on)\n");
    else
        speech_say(dynstr_text(text), false);
    dynstr_free(text);
}
