// The definitions-file loader: a file from the fuzzer loaded as at start
// (every line runs through the dispatcher, sandboxed), then written out and
// loaded again: what was kept must read back the same (BRACKLE_FUZZ_ROUND_TRIP=0
// looks only for crashes, leaks and hangs).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/file/defs.h"
#include "core/base/dynstr.h"
#include "core/base/state.h"
#include "support/fuzz_core.h"
#include "support/sandbox.h"

static std::string current_text(void)
{
    DynStr text = definitions_text(nullptr);
    std::string s = text ? std::string(text, dynstr_len(text)) : std::string();
    dynstr_free(text);
    return s;
}

static void load(const std::string &path)
{
    sandbox_allow_read(path);
    set_definitions_file(path.c_str());
    SandboxScope scope;
    definitions_load();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_core_reset();
    load(fuzz_write_file("fuzz.wdl", data, size));
    std::string first = current_text();
    fuzz_core_reset();
    load(fuzz_write_file("again.wdl", (const unsigned char *)first.data(), first.size()));
    std::string second = current_text();
    fuzz_core_reset();
    static const char *setting = getenv("BRACKLE_FUZZ_ROUND_TRIP");
    static const bool strict = !setting || strcmp(setting, "0") != 0;
    if (strict && first != second) {
        fprintf(stderr, "written after the first load:\n%s\nwritten after loading that:\n%s\n", first.c_str(),
                second.c_str());
        abort();
    }
    fuzz_core_output();
    return 0;
}
