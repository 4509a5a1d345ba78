// #map, #retrace and #speedwalk.
#include <stdlib.h>
#include <string.h>

#include "core/commands/handlers.h"
#include "core/run/speedwalk.h"
#include "core/run/dispatch.h"
#include "core/screen/output.h"
#include "core/base/state.h"
#include "core/text/text.h"

// Trims in place: leading blanks are skipped and trailing spaces and tabs are overwritten with
// NULs, so the caller's buffer is shortened; an all-blank argument yields a pointer to an empty
// string.
static char *trimmed(char *arg)
{
    char *p = skip_spaces(arg);
    int n = (int)strlen(p);
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t'))
        p[--n] = 0;
    return p;
}

void cmd_map(char *arg)
{
    char *p = trimmed(arg);
    // A leading '-' steps back the given count, capped at MAP_RING; a negative count such as "--2"
    // does nothing.
    if (*p == '-') {
        long n = strtol(p + 1, NULL, 10);
        if (n >= 0)
            map_back(n > MAP_RING ? MAP_RING : (int)n, 0);
        return;
    }
    if (*p) {
        map_walk(p, 1, 1);
        return;
    }
    char moves[MAP_RING];
    int count = map_moves(moves, sizeof moves);
    if (!count) {
        core_message("#map empty\n");
        return;
    }
    mark_disturbed(1);
    out_text("#map: ");
    // Runs of one move are folded into a count and the move: moves "nnnes" print as "#map: 3nes".
    for (int i = 0; i < count;) {
        char move = moves[i];
        int run = 0;
        while (i < count && moves[i] == move) {
            run++;
            i++;
        }
        if (run > 1)
            out_printf("%d", run);
        out_char(move);
    }
    out_char('\n');
}

void cmd_retrace(char *arg)
{
    long n = strtol(skip_spaces(arg), NULL, 10);
    if (n >= 0)
        map_back(n > MAP_RING ? MAP_RING : (int)n, 1);
}

void cmd_speedwalk(char *arg)
{
    char *walk = trimmed(arg);
    core_message("Executing speedwalk '%s'\n", walk);
    // The option is forced on only while map_walk runs and is put back afterwards, whether the
    // walk fails or not.
    unsigned char saved = options[OPT_SPEEDWALK];
    options[OPT_SPEEDWALK] = 1;
    if (!map_walk(walk, 0, 0))
        core_message("Error executing speedwalk\n");
    options[OPT_SPEEDWALK] = saved;
}
