// The help-file reader: the first line is the topic asked for, the rest is
// the help file. The topic goes straight to #help's handler, as the text
// after "#help " would, without the dispatcher around it.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "core/commands/handlers.h"
#include "support/fuzz_core.h"
#include "support/sandbox.h"
#include "support/split.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_core_reset();
    std::vector<std::string> parts = split_lines(data, size, 2);
    std::string file = parts.size() > 1 ? parts[1] : std::string();
    sandbox_allow_read(fuzz_write_file("help", (const unsigned char *)file.data(), file.size()));
    SandboxScope scope;
    std::vector<char> topic(parts[0].begin(), parts[0].end());
    topic.push_back(0);  // a NUL ends the topic, as it would end a typed line
    cmd_help(topic.data());
    char none[] = "";
    cmd_help(none);
    fuzz_core_output();
    return 0;
}
