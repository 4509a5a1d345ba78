// The session-encoding decoder: a stream in UTF-8 or Latin-1 cut at points
// the fuzzer chooses must come out as valid UTF-8, and text that was valid
// UTF-8 must come out unchanged; Latin-1 must survive the trip there and
// back.
#include <stdint.h>
#include <stdlib.h>

#include "support/split.h"
#include "ui/encoding.h"

static bool valid_utf8(const std::string &s)
{
    const unsigned char *p = (const unsigned char *)s.data();
    size_t left = s.size();
    while (left) {
        int n = utf8_sequence_length(p, left);
        if (n <= 0)
            return false;
        p += n;
        left -= (size_t)n;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!size)
        return 0;
    Decoder decoder;
    decoder.encoding = data[0] & 0x80 ? ENCODING_LATIN1 : ENCODING_UTF8;
    std::string out, in;
    for (const std::string &chunk : split_input(data, size)) {
        in += chunk;
        out += decode(decoder, chunk.data(), chunk.size());
    }
    out += flush(decoder);
    if (!valid_utf8(out))
        abort();
    if (decoder.encoding == ENCODING_UTF8 && valid_utf8(in) && out != in)
        abort();
    if (decoder.encoding == ENCODING_LATIN1 && from_display(out, ENCODING_LATIN1) != in)
        abort();
    if (to_display(in, decoder.encoding) != out)
        abort();
    // Back to the session encoding: characters Latin-1 lacks become "?".
    std::string back = from_display(out, ENCODING_LATIN1);
    if (back.size() > out.size())
        abort();
    return 0;
}
