/*
 * Recognises speedwalk words, sends their moves and keeps the automap in step. map_walk first
 * checks the word's shape, then the speedwalk option, then the total move count against the limit,
 * so a refused walk sends nothing. Only after that does it send each move through walk_move,
 * adding it to the map on the default connection or in record-only mode. map_back takes moves off
 * the end with map_take_last and, when walking, sends their opposites. Both wrap their echo in
 * speech_echo_begin/end.
 */
#include "core/run/speedwalk.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "core/kinds/alias.h"
#include "core/lang/automap.h"
#include "core/session/conn.h"
#include "core/run/dispatch.h"
#include "core/screen/output.h"
#include "core/base/state.h"
#include "core/screen/speech.h"

// Each letter's opposite sits at the same index in the next table: 'n' gives 's', 'e' gives 'w',
// 'u' gives 'd'.
static const char directions[] = "nsewud";
static const char opposites[] = "snwedu";

// The c test rejects NUL, which strchr would otherwise find as the terminator.
static bool is_direction(char c) { return c && strchr(directions, c) != NULL; }

// The letter must be one of the directions; map_back passes only moves taken from the map.
static char opposite(char c) { return opposites[strchr(directions, c) - directions]; }

// One move: the alias named by its letter when there is one, else the
// letter itself is sent.
static void walk_move(char move)
{
    char letter[2] = {move, 0};
    if (alias_lookup_body(letter)) {
        dispatch_instruction(letter, 1, 0, 0);
    } else {
        conn_send_line(current_conn, letter);
    }
}

int map_walk(const char *word, int silent, int record_only)
{
    // Moves are recorded in the map only when walking on the default connection or in record-only
    // mode.
    bool on_default = record_only || current_conn == default_conn;
    int n = (int)strlen(word);
    if (n == 0 || !is_direction(word[n - 1]))
        return 0;
    for (const char *p = word; *p; p++)
        if (!is_direction(*p) && !isdigit((unsigned char)*p))
            return 0;
    // A single letter on the default connection walks even with the speedwalk option off; a longer
    // word, or any walk on another connection, needs the option.
    bool needs_option = (n > 1 && !record_only) || !on_default;
    if (needs_option && !opt(OPT_SPEEDWALK))
        return 0;

    // Inside repeats the moves count against the repeat bound too: each is
    // a line sent, and `#10000 999n` must not send ten million of them.
    long limit = SPEEDWALK_MAX;
    if (!record_only && repeat_room() < limit)
        limit = repeat_room();
    long total = 0;
    for (const char *p = word; *p;) {
        // strtol moves p past the digits, and the p++ below steps over the letter that must follow
        // them, since the word ends in a letter.
        long count = isdigit((unsigned char)*p) ? strtol(p, (char **)&p, 10) : 1;
        p++;
        // Capping each count at SPEEDWALK_MAX + 1 keeps a huge written number from overflowing the
        // total while still failing the check below.
        total += count > SPEEDWALK_MAX ? SPEEDWALK_MAX + 1 : count;
    }
    // For example, "10n5e" totals 15 and is refused only when the limit is below 15.
    if (total > limit) {
        core_message("#speedwalk %s is too long (at most %ld move%s)\n", word, limit, limit == 1 ? "" : "s");
        core_error = ERR_OUT_OF_RANGE;
        return 1;
    }

    // the echo of the moves is the player's own command
    speech_echo_begin();
    const char *p = word;
    while (*p && !error_stops()) {
        long count = 1;
        bool written = isdigit((unsigned char)*p);
        if (written) {
            char *after;
            count = strtol(p, &after, 10);
            p = after;
        }
        char move = *p++;
        // A written "0n" sends and echoes nothing.
        if (count == 0)
            continue;
        if (record_only) {
            for (long i = 0; i < count; i++)
                map_add(move);
            continue;
        }
        // The echo for "3n2e" is "[3n] [2e] ", and for "ne" it is "[n] [e] "; the newline comes
        // after the loop.
        if (!silent) {
            out_char('[');
            if (written)
                out_printf("%ld", count);
            out_char(move);
        }
        for (long i = 0; i < count && !error_stops(); i++) {
            walk_move(move);
            if (on_default)
                map_add(move);
        }
        if (!silent)
            out_text("] ");
    }
    if (!silent && !record_only)
        out_char('\n');
    speech_echo_end();
    return 1;
}

void map_back(int n, int walk)
{
    bool echoed = false;
    speech_echo_begin();
    char move;
    // With n == 0 the loop runs until map_take_last returns 0 because the map is empty; without
    // `walk` the moves are only removed.
    for (int i = 0; (n == 0 || i < n) && (move = map_take_last()) != 0; i++) {
        if (!walk)
            continue;
        char back[2] = {opposite(move), 0};
        // After moves "n" then "e", the last move is taken first, so "w" and then "s" are sent and
        // "[ws]" is echoed.
        if (opt(OPT_ECHO)) {
            if (!echoed)
                out_char('[');
            echoed = true;
            out_char(back[0]);
        }
        conn_send_line(current_conn, back);
    }
    if (echoed)
        out_text("]\n");
    speech_echo_end();
}
