/*
 * Gathers all of the core's output in one fixed buffer and hands it to callbacks->output when it
 * fills or on out_flush. While speech listens, each printer copies its bytes to speech_tap first.
 * The count of bytes handed over, plus the buffer fill, gives out_position; prompt code compares
 * it to tell whether anything followed the prompt. Holds the shared screen state: wrap width,
 * column, disturbed flags and the highlight strings. out_wrapped breaks text at wrap_width, and
 * key_capture flushes before handing over to the GUI.
 */
#include "core/screen/output.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/base/callbacks.h"
#include "core/base/dynstr.h"
#include "core/screen/speech.h"
#include "core/base/state.h"
#include "core/text/text.h"

int wrap_width = 79;
int out_column = 0;
int line_counter = 23;
int prompt_disturbed = 0;
int input_disturbed = 0;
char hilite_start[64];
char hilite_end[64] = "\033[0m";
bool printing_received = false;

// Bytes handed to slot 0 so far; with the fill it tells the output position.
static long long out_total_bytes;
static char out_buffer[OUT_BUFFER_SIZE];
static int out_fill = 0;

// A negative state is stored in the prompt flag and marks the input line; a non-negative state
// only overwrites flags that are not negative. So after mark_disturbed(-1), mark_disturbed(0)
// leaves the prompt flag at -1.
void mark_disturbed(int state)
{
    if (state < 0) {
        prompt_disturbed = state;
        input_disturbed = 1;
        return;
    }
    if (prompt_disturbed >= 0)
        prompt_disturbed = state;
    if (input_disturbed >= 0)
        input_disturbed = state;
}

static void hand_over(void)
{
    if (out_fill == 0)
        return;
    int n = out_fill;
    // Zeroing the fill before the callback means output printed from inside the sink starts a
    // fresh buffer instead of being lost or sent twice.
    out_fill = 0;  // emptied first: the sink may print again
    out_total_bytes += n;
    if (callbacks && callbacks->output)
        callbacks->output(out_buffer, n);
}

void out_bytes(const char *bytes, int n)
{
    if (speech_listening() && n > 0)
        speech_tap(bytes, n);
    // Input longer than the buffer is copied in chunks, with the buffer handed over each time it
    // is full.
    while (n > 0) {
        if (out_fill >= OUT_BUFFER_SIZE)
            hand_over();
        int room = OUT_BUFFER_SIZE - out_fill;
        int take = n < room ? n : room;
        memcpy(out_buffer + out_fill, bytes, (size_t)take);
        out_fill += take;
        bytes += take;
        n -= take;
    }
    if (out_fill >= OUT_BUFFER_SIZE)
        hand_over();
}

void out_text(const char *text)
{
    if (text && *text)
        out_bytes(text, (int)strlen(text));
}

void out_char(char c)
{
    if (speech_listening())
        speech_tap(&c, 1);
    if (out_fill >= OUT_BUFFER_SIZE)
        hand_over();
    out_buffer[out_fill++] = c;
}

int out_vprintf(const char *format, va_list args)
{
    // Most messages fit in the stack buffer. A longer one is formatted again into an exact-size
    // heap block, and the first vsnprintf uses up args, hence the copy.
    char small[1024];
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
        va_end(again);
        return -1;
    }
    if (n < (int)sizeof small) {
        va_end(again);
        out_bytes(small, n);
        return n;
    }
    // When the allocation fails, nothing is printed and -1 is returned.
    char *big = (char *)malloc((size_t)n + 1);
    if (!big) {
        va_end(again);
        return -1;
    }
    vsnprintf(big, (size_t)n + 1, format, again);
    va_end(again);
    out_bytes(big, n);
    free(big);
    return n;
}

int out_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = out_vprintf(format, args);
    va_end(args);
    return n;
}

void out_flush(void) { hand_over(); }

void out_reset(void)
{
    hilite_start[0] = 0;
    strcpy(hilite_end, "\033[0m");
}

long long out_position(void) { return out_total_bytes + out_fill; }

// The escape sequence counts columns from 1, while the core counts from 0.
void out_goto_column(int col) { out_printf("\033[%dG", col + 1); }

void out_goto_column_if_moved(int col)
{
    if (col != out_column)
        out_goto_column(col);
}

// Text that fits in the room left on the line is printed as it is. Otherwise it is printed in
// pieces of at most `room` visible characters, each ending in a newline. A cut inside a word moves
// back to just after the last blank; escape sequences count as nothing and a CR restarts the
// count. With width 79 and column 70, "hello world again" prints "hello ", a newline, then "world
// again".
void out_wrapped(const char *text)
{
    if (!text)
        return;
    int room = wrap_width - out_column;
    if (visible_length(text) < room) {
        out_text(text);
        return;
    }
    const char *p = text;
    for (;;) {
        // When the column is already at or past the width, a newline alone starts a fresh line.
        if (room <= 0) {
            out_char('\n');
            out_column = 0;
        } else {
            const char *start = p;
            const char *after_space = NULL;
            int taken = 0;
            while (*p && *p != '\n' && taken < room) {
                unsigned char c = (unsigned char)*p;
                if (c == 27) {
                    p = skip_escape_sequence(p);
                    continue;
                }
                p++;
                if (c == '\r') {
                    after_space = NULL;
                    taken = 0;
                } else if (c >= 32) {
                    taken++;
                    if (c == ' ')
                        after_space = p;
                }
            }
            // A piece moves back to its last blank only when the text was cut short, not when it
            // ended or reached its own newline.
            if (after_space && after_space < p && taken >= room && *p && *p != '\n')
                p = after_space;
            int length = (int)(p - start);
            if (*p) {
                out_bytes(start, length);
                out_char('\n');
                out_column = 0;
                // The text's own newline is consumed here so that it does not add a second, blank
                // line.
                if (*p == '\n')
                    p++;
            } else {
                out_bytes(start, length);
            }
        }
        room = wrap_width - out_column;
        if (!*p || visible_length(p) < room)
            break;
    }
    out_text(p);
}

// Flushing first makes everything printed visible before keys are captured; -1 means there is no
// capture callback.
int key_capture(int wait)
{
    out_flush();
    if (!callbacks || !callbacks->key_capture)
        return -1;
    return callbacks->key_capture(wait);
}
