// The output pane's ANSI/UTF-8 parser: a stream cut at points the fuzzer
// chooses, then every stored line and the live line checked for what the
// view relies on: runs in order, contiguous, covering the text, no control
// characters in the text.
#include <stdint.h>
#include <stdlib.h>

#include "support/split.h"
#include "ui/scrollback.h"

static void check_line(const Line &line)
{
    uint32_t end = 0;
    for (size_t k = 0; k < line.run_count; k++) {
        Run run = line.run(k);
        if (run.start != end || run.length == 0)
            abort();
        end = run.start + run.length;
    }
    if (end != line.text.size())
        abort();
    for (unsigned char c : line.text)
        if (c < 0x20 || c == 0x7F)
            abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Scrollback scrollback(size ? 1 + data[0] % 64 : 8);
    scrollback.set_byte_budget(size && (data[0] & 0x40) ? 0 : size_t(4) << 20);
    for (const std::string &chunk : split_input(data, size))
        scrollback.append(chunk.data(), chunk.size());
    for (size_t i = 0; i <= scrollback.line_count(); i++)
        check_line(scrollback.line(i));
    if (scrollback.cursor_column() > Scrollback::MAX_LINE_CELLS)
        abort();
    scrollback.text(0, UINT64_MAX);
    scrollback.take_bells();
    scrollback.clear();
    check_line(scrollback.line(0));
    return 0;
}
