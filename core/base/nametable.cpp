/*
 * Hashes a name into one of NAME_BUCKETS buckets by shifting each byte's mix and folding the sum.
 */
#include "core/base/nametable.h"

int name_hash(const char *name)
{
    int h = 0, k = 0;
    for (const char *p = name; *p; p++) {
        int c = (signed char)*p;
        h = (int)((unsigned)h + ((unsigned)(k ^ c) << k));
        k = k == 6 ? 0 : k + 1;
    }
    return (h + (h >> 7) + (h >> 14)) & (NAME_BUCKETS - 1);
}
