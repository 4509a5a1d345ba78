/*
 * Estimates the stack left below the current frame from the calling thread's stack bounds, which
 * are cached per thread, so dispatching can stop before the stack runs out. A failed nesting step
 * reports a stack overflow and wipes the parameter stack. Brace depth of a text is measured
 * separately, skipping escapes, quoted texts and captured regions as the dispatcher does.
 */
#include "core/lang/nesting.h"

#include <pthread.h>

#include "core/text/literal.h"
#include "core/lang/params.h"
#include "core/base/state.h"

// What the deepest handler, the output path and the regular-expression
// library may still need once the last level has been entered.
enum { STACK_RESERVE = 512 * 1024 };

long nesting_stack_left(void)
{
    static pthread_t owner;
    static char *low;
    static bool known;
    // The bounds are looked up again whenever another thread calls, and known is cleared first so
    // a failed lookup leaves no stale bounds behind.
    if (!known || !pthread_equal(owner, pthread_self())) {
        known = false;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0)
            return -1;
        void *addr;
        size_t size;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
            low = (char *)addr;
            owner = pthread_self();
            known = true;
        }
        pthread_attr_destroy(&attr);
        if (!known)
            return -1;
    }
    // This is the distance from this frame down to the stack's lowest address.
    return (long)((char *)__builtin_frame_address(0) - low);
}

bool nesting_stack_low(void)
{
    long left = nesting_stack_left();
    return left >= 0 && left < STACK_RESERVE;
}

void nesting_fail(void)
{
    core_error = ERR_STACK_OVERFLOW;
    params_clear_all();
}

int nesting_brace_depth(const char *text, int length)
{
    int depth = 0, deepest = 0;
    bool quoted = false;
    const char *p = text;
    const char *end = text + length;
    while (p < end) {
        // A run of backslashes and the one character after it are skipped, so escaped braces and
        // quotes neither count nor toggle quoting.
        if (*p == '\\') {
            while (p < end && *p == '\\')
                p++;
            if (p < end)
                p++;
            continue;
        }
        if (*p == LIT_OPEN) {  // braces in captured text are not blocks
            p += literal_skip_in(p, 0, (int)(end - p));
            continue;
        }
        if (quoted) {
            quoted = *p != '"';
        } else if (*p == '"') {
            quoted = true;
        } else if (*p == '{') {
            if (++depth > deepest)
                deepest = depth;
        } else if (*p == '}') {
            // A stray '}' can take depth below zero; only the peak counts, so "{{}}{" gives 2.
            depth--;
        }
        p++;
    }
    return deepest;
}
