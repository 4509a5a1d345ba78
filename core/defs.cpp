/*
 * Picks the path of the definitions file from a name and the base folder; loading only checks that
 * the file opens.
 */
#include "core/defs.h"

#include <stdio.h>
#include <string.h>

#include "core/state.h"
#include "core/text.h"

void defs_set_file(const char *name)
{
    if (!name || !*name) {
        definitions_file[0] = 0;
        return;
    }
    // An absolute name, or an empty base folder, is used as given; otherwise the name is appended
    // to base_dir directly, with no separator added.
    if (name[0] == '/' || !base_dir[0]) {
        copy_limited(definitions_file, name, CORE_PATH_MAX - 1);
        return;
    }
    snprintf(definitions_file, CORE_PATH_MAX, "%s%s", base_dir, name);
}

int defs_load(void)
{
    FILE *f = definitions_file[0] ? fopen(definitions_file, "r") : NULL;
    if (!f)
        return -1;
    fclose(f);
    return 0;
}

int defs_save(void) { return -1; }
