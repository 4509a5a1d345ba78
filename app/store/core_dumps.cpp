#include "app/store/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

bool core_dumps_forbid()
{
    // Both limits: a program the client starts cannot raise them again.
    struct rlimit none = {0, 0};
    bool ok = setrlimit(RLIMIT_CORE, &none) == 0;
    // Not dumpable also keeps debuggers and /proc readers of the same user
    // out; a debugger that starts the client itself still works.
    ok = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && ok;
    return ok;
}
