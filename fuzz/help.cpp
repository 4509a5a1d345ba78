// The help-file reader: the first line is the topic asked for, the rest is
// the help file.
#include <stdint.h>
#include <string.h>

#include "support/fuzz_core.h"
#include "support/sandbox.h"
#include "support/split.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_core_reset();
    std::vector<std::string> parts = split_lines(data, size, 2);
    std::string file = parts.size() > 1 ? parts[1] : std::string();
    sandbox_allow_read(fuzz_write_file("help", (const unsigned char *)file.data(), file.size()));
    std::string command = "#help " + parts[0];  // a NUL ends the line, as typed
    fuzz_run(command.c_str());
    fuzz_run("#help");
    fuzz_core_output();
    return 0;
}
