// Regular expressions through PCRE2's native interface and the slash form
// of #act and #sub.
#include "core/patterns/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
// only for the messages of refused expressions
#include <pcre2posix.h>

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "core/screen/message.h"
#include "core/text/literal.h"
#include "core/screen/output.h"
#include "core/base/state.h"
#include "core/text/text.h"

struct Regex {
    pcre2_code *code;
    char *source;
    int flags;
    int groups;
    unsigned long serial;
    bool may_match_empty;
};

// One match block serves every expression: the core runs on one thread,
// and callers want at most ten pairs.
enum { MATCH_PAIRS = 10 };
static pcre2_match_data *shared_match_data(void)
{
    static pcre2_match_data *data = pcre2_match_data_create(MATCH_PAIRS, NULL);
    return data;
}

void regex_code_jit(pcre2_code *code)
{
    // Without a JIT (the library or the machine lacks it) pcre2_match runs
    // the interpreter: nothing to report.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
}

int regex_code_match(const pcre2_code *code, const char *subject, int length, int offset, uint32_t options,
                     pcre2_match_data *match_data)
{
    int rc = pcre2_match(code, (PCRE2_SPTR)subject, (PCRE2_SIZE)length, (PCRE2_SIZE)offset, options, match_data, NULL);
    // The JIT's stack is smaller than what the interpreter may take from
    // the heap: an expression that needs more gets the interpreter's answer.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
        rc = pcre2_match(code, (PCRE2_SPTR)subject, (PCRE2_SIZE)length, (PCRE2_SIZE)offset, options | PCRE2_NO_JIT,
                         match_data, NULL);
    return rc;
}

// The message of a refused expression in the words players have always
// seen: those of the library's POSIX layer, which refuses exactly what the
// native compiler refuses.
static void report_compile_error(const char *expression, int flags, int message_size)
{
    regex_t re;
    int code = regcomp(&re, expression, (flags & REGEX_ICASE) ? REG_ICASE : 0);
    if (code == 0) {
        // cannot happen: both compile with the same options
        regfree(&re);
        core_message("#regexp error: %s\n", "pattern error");
        return;
    }
    if (message_size > 0) {
        char message[256];
        if (message_size > (int)sizeof message)
            message_size = (int)sizeof message;
        regerror(code, &re, message, (size_t)message_size);
        core_message("#regexp error: %s\n", message);
        return;
    }
    size_t size = regerror(code, &re, NULL, 0);
    char *message = size ? (char *)malloc(size) : NULL;
    if (!message) {
        core_error = ERR_NO_MEMORY;
        report_system_error("regerror");
        return;
    }
    regerror(code, &re, message, size);
    core_message("#regexp error: %s\n", message);
    free(message);
}

Regex *regex_new(const char *expression, int flags, int message_size)
{
    static unsigned long serials;
    Regex *r = (Regex *)calloc(1, sizeof *r);
    if (r)
        r->source = text_dup(expression);
    if (!r || !r->source || !shared_match_data()) {
        free(r);
        core_error = ERR_NO_MEMORY;
        report_system_error("malloc");
        return NULL;
    }
    int code;
    PCRE2_SIZE offset;
    r->code = pcre2_compile((PCRE2_SPTR)expression, PCRE2_ZERO_TERMINATED, (flags & REGEX_ICASE) ? PCRE2_CASELESS : 0,
                            &code, &offset, NULL);
    if (!r->code) {
        report_compile_error(expression, flags, message_size);
        free(r->source);
        free(r);
        return NULL;
    }
    regex_code_jit(r->code);
    uint32_t groups = 0, min_length = 0;
    pcre2_pattern_info(r->code, PCRE2_INFO_CAPTURECOUNT, &groups);
    pcre2_pattern_info(r->code, PCRE2_INFO_MINLENGTH, &min_length);
    r->groups = (int)groups;
    r->may_match_empty = min_length == 0;
    r->flags = flags & REGEX_ICASE;
    r->serial = ++serials;
    return r;
}

void regex_free(Regex *r)
{
    if (!r)
        return;
    pcre2_code_free(r->code);
    free(r->source);
    free(r);
}

int regex_match(const Regex *r, const char *subject, int wanted, Capture *m, int flags)
{
    pcre2_match_data *data = shared_match_data();
    if (wanted > MATCH_PAIRS)
        wanted = MATCH_PAIRS;
    int rc = regex_code_match(r->code, subject, (int)strlen(subject), 0, (flags & REGEX_NOTBOL) ? PCRE2_NOTBOL : 0,
                              data);
    if (rc < 0)
        return 0;
    int set = rc == 0 ? MATCH_PAIRS : rc;  // 0: more groups than pairs, all pairs filled
    const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(data);
    for (int i = 0; i < wanted; i++) {
        if (i >= set || ov[2 * i] == PCRE2_UNSET)
            m[i] = {-1, 0};
        else
            m[i] = {(int)ov[2 * i], (int)(ov[2 * i + 1] - ov[2 * i])};
    }
    return 1;
}

int regex_groups(const Regex *r) { return r->groups; }
const char *regex_source(const Regex *r) { return r->source; }
int regex_flags(const Regex *r) { return r->flags; }
unsigned long regex_serial(const Regex *r) { return r->serial; }
bool regex_may_match_empty(const Regex *r) { return r->may_match_empty; }

const char *slash_form_end(const char *p)
{
    const char *closing = p + 1;
    while (*closing && !(*closing == '/' && closing[-1] != '\\')) {
        if (*closing == LIT_OPEN) {  // captured text never closes the expression
            closing = literal_skip(closing);
            continue;
        }
        closing++;
    }
    if (!*closing)
        return NULL;
    const char *end = closing + 1;
    while (isalpha((unsigned char)*end))
        end++;
    return end;
}

Regex *slash_form_compile(const char *form, int expression_max)
{
    const char *last = strrchr(form, '/');
    if (form[0] != '/' || last == form)
        return NULL;
    int length = (int)(last - form - 1);
    if (length > expression_max)
        return NULL;
    char *expression = (char *)malloc((size_t)length + 1);
    if (!expression) {
        core_error = ERR_NO_MEMORY;
        report_system_error("malloc");
        return NULL;
    }
    memcpy(expression, form + 1, (size_t)length);
    expression[length] = 0;
    Regex *re = regex_new(expression, strchr(last + 1, 'i') ? REGEX_ICASE : 0, 256);
    free(expression);
    return re;
}

