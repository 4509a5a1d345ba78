// The telnet decoder: a server's byte stream cut into reads at points the
// fuzzer chooses, decoded as the core decodes a read. Replies go to a
// connection handle that is not open, so they are built but never sent.
// Inflating a compressed stream reads the socket itself, so it is covered
// up to the start of compression only.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/session/conn.h"
#include "core/session/mccp.h"
#include "core/session/oob.h"
#include "core/base/state.h"
#include "core/session/telnet.h"
#include "support/fuzz_core.h"
#include "support/split.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_core_reset();
    telnet_clear_prompt_marks();
    static ConnRow row;
    memset(&row, 0, sizeof row);
    row.id = (char *)"fuzz";
    row.handle = default_conn;
    std::vector<char> buffer;
    for (const std::string &chunk : split_input(data, size)) {
        int offset = telnet_input_offset(&row);
        buffer.assign(chunk.size() + 1, 0);
        memcpy(buffer.data() + offset, chunk.data(), chunk.size());
        int n = telnet_decode(&row, buffer.data(), (int)chunk.size());
        if (n < 0 || n > (int)chunk.size() + offset)
            abort();
        if (memchr(buffer.data(), 0, (size_t)n))
            abort();  // NULs are dropped
        if (row.sb_length < 0 || row.sb_length > TELNET_SB_KEEP)
            abort();
        while (telnet_take_prompt_mark() >= 0) {
        }
    }
    mccp_stop(&row);  // a compressed stream the input started
    oob_row_release(&row);
    fuzz_core_output();
    return 0;
}
