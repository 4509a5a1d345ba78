// The #! script maker: a command line from the fuzzer, cut into pieces
// that alternate between the player's text and captured text (made a
// literal region), becomes a script and its parameters. Nothing runs; the
// texts it returns must be captured pieces, whole and in their order.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/base/dynstr.h"
#include "core/text/literal.h"
#include "core/session/shell_script.h"
#include "core/base/state.h"
#include "support/fuzz_core.h"
#include "support/split.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (memchr(data, 0, size))
        return 0;  // command text never holds a NUL
    fuzz_core_reset();
    std::vector<std::string> pieces = split_input(data, size);
    DynStr command = nullptr;
    std::vector<std::string> captured;
    for (size_t i = 0; i < pieces.size(); i++) {
        if (i % 2 == 0) {
            // marker bytes in the player's text would make regions of their own
            std::string own = pieces[i];
            for (char &c : own)
                if (c == LIT_OPEN || c == LIT_CLOSE || c == LIT_ESCAPE)
                    c = '?';
            command = dynstr_append_bytes(command, own.data(), (int)own.size());
        } else {
            command = literal_append(command, pieces[i].data(), (int)pieces[i].size());
            captured.push_back(pieces[i]);
        }
    }
    core_error = 0;
    ShellScript script;
    if (shell_script_build(dynstr_text(command), &script)) {
        size_t next = 0;
        for (int i = 0; i < script.count; i++) {
            std::string text(dynstr_text(script.texts[i]), (size_t)dynstr_len(script.texts[i]));
            while (next < captured.size() && captured[next] != text)
                next++;
            if (next == captured.size())
                abort();  // a parameter that is no captured piece
            next++;
        }
        shell_script_free(&script);
    }
    core_error = 0;
    dynstr_free(command);
    fuzz_core_output();
    return 0;
}
