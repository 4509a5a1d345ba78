// The pattern languages: the first line is a pattern, prepared as an action
// pattern, as a mark pattern and as a slash-form regular expression; every
// later line is matched against each, and the literal index is asked.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/patterns/patterns.h"
#include "core/base/state.h"
#include "support/fuzz_core.h"
#include "support/sandbox.h"
#include "support/split.h"

static void check_capture(const Capture &c, int length)
{
    if (c.length < 0 || (c.length > 0 && (c.start < 0 || c.start + c.length > length)))
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (memchr(data, 0, size))
        return 0;
    fuzz_core_reset();
    // A pattern with #{...} is worked out again for every line; under the
    // window's 1 MiB text limit a repetition inside it makes a megabyte for
    // each of the 16 lines (30 ms in all without the instrumentation, over
    // two seconds with it). The same paths run with a smaller limit, which
    // a player may set too.
    dynstr_limit = 65536;
    std::vector<std::string> lines = split_lines(data, size, 16);
    SandboxScope scope;
    TextPattern action{}, mark{};
    text_pattern_prepare(&action, lines[0].c_str());
    mark_pattern_prepare(&mark, lines[0].c_str());
    Regex *re = lines[0][0] == '/' ? slash_form_compile(lines[0].c_str(), 4096) : nullptr;
    LiteralIndex *index = literal_index_new();
    const char *key;
    int key_length;
    if (text_pattern_key(&action, &key, &key_length))
        literal_index_add(index, key, key_length, 0);
    literal_index_build(index);
    int *hits = nullptr, capacity = 0;
    for (size_t i = 1; i < lines.size(); i++) {
        const std::string &line = lines[i];
        int length = (int)line.size();
        Capture caps[CAPTURE_COUNT];
        if (text_pattern_match(&action, line.c_str(), length, caps))
            for (const Capture &c : caps)
                check_capture(c, length);
        int start, end, from = 0;
        while (from <= length && mark_pattern_search(&mark, line.c_str(), length, from, &start, &end)) {
            if (start < from || end < start || end > length)
                abort();
            from = end > start ? end : start + 1;
        }
        if (re && regex_match(re, line.c_str(), CAPTURE_COUNT, caps, 0))
            for (int g = 0; g < CAPTURE_COUNT && g <= regex_groups(re); g++)
                if (caps[g].start >= 0)
                    check_capture(caps[g], length);
        literal_index_search(index, line.c_str(), length, &hits, &capacity);
        core_error = 0;
    }
    free(hits);
    literal_index_free(index);
    regex_free(re);
    text_pattern_free(&action);
    text_pattern_free(&mark);
    fuzz_core_output();
    return 0;
}
