// The dispatcher: up to four lines from the fuzzer entered as if typed.
// Lines that run a program or open a file (#!, !command, <file, #capture,
// #write ...) reach the sandbox, which refuses them, and name lookups and
// connections are refused, so nothing leaves the process. A #quit runs as
// well: the harness's exit slot notes it and returns, and the core carries
// on with the rest of the input.
#include <stdint.h>
#include <string.h>

#include "core/core.h"
#include "support/fuzz_core.h"
#include "support/sandbox.h"
#include "support/split.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (memchr(data, 0, size))
        return 0;  // a typed line never holds a NUL
    fuzz_core_reset();
    {
        SandboxScope scope;
        for (const std::string &line : split_lines(data, size, 4)) {
            core_enter_line(line.c_str());
            core_tick();
        }
    }
    fuzz_core_output();
    return 0;
}
