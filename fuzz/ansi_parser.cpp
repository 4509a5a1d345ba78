// The output's escape-sequence parser alone: every report checked for what
// the line store relies on (printable runs, only the five controls, counts
// and columns in range, known attributes and well-formed colours), and the
// reports for the input cut at points the fuzzer chooses compared with
// those for the whole input in one call: a cut may split a text run but
// change nothing else.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "support/split.h"
#include "ui/ansi_parser.h"

namespace {

// The reports as text, adjacent text runs joined.
struct Record {
    std::string events;
    bool in_text = false;

    void add(const std::string &event)
    {
        in_text = false;
        events += event;
        events += '\n';
    }
};

Record &record(void *user) { return *static_cast<Record *>(user); }

void check_colour(Colour c)
{
    if (c != COLOUR_DEFAULT && (c & 0xFF000000u) != 0 && !(colour_is_palette(c) && (c & 0xFFu) < 16))
        abort();
}

void on_text(void *user, const uint8_t *bytes, size_t length)
{
    if (!length)
        abort();
    Record &r = record(user);
    if (!r.in_text)
        r.events += "text ";
    for (size_t i = 0; i < length; i++) {
        if (bytes[i] < 0x20 || bytes[i] > 0x7E)
            abort();
        r.events += static_cast<char>(bytes[i]);
    }
    r.in_text = true;
}

void on_character(void *user, uint32_t cp)
{
    if (cp < 0x20 || cp == 0x7F || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        abort();
    if (cp < 0x7F) {  // reached through the byte-wise path: the same text
        uint8_t byte = static_cast<uint8_t>(cp);
        on_text(user, &byte, 1);
        return;
    }
    record(user).add("char " + std::to_string(cp));
}

void on_control(void *user, uint8_t byte)
{
    if (byte != 0x07 && byte != 0x08 && byte != 0x09 && byte != 0x0A && byte != 0x0D)
        abort();
    record(user).add("control " + std::to_string(byte));
}

void check_count(uint64_t count)
{
    if (count < 1 || count > AnsiParser::PARAM_MAX)
        abort();
}

void on_cursor_forward(void *user, uint64_t count)
{
    check_count(count);
    record(user).add("forward " + std::to_string(count));
}

void on_cursor_back(void *user, uint64_t count)
{
    check_count(count);
    record(user).add("back " + std::to_string(count));
}

void on_cursor_column(void *user, uint64_t column)
{
    if (column >= AnsiParser::PARAM_MAX)
        abort();
    record(user).add("column " + std::to_string(column));
}

void on_erase_line(void *user, int mode)
{
    if (mode < 0 || mode > AnsiParser::PARAM_MAX)
        abort();
    record(user).add("erase " + std::to_string(mode));
}

void on_style(void *user, Colour fg, Colour bg, uint8_t attr)
{
    check_colour(fg);
    check_colour(bg);
    if (attr & ~(ATTR_BOLD | ATTR_ITALIC | ATTR_UNDERLINE | ATTR_INVERSE | ATTR_BLINK | ATTR_FAINT))
        abort();
    record(user).add("style " + std::to_string(fg) + " " + std::to_string(bg) + " " + std::to_string(attr));
}

const AnsiCallbacks kCallbacks = {
    on_text, on_character, on_control, on_cursor_forward, on_cursor_back, on_cursor_column, on_erase_line, on_style,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Record cut, whole;
    AnsiParser cut_parser(kCallbacks, &cut);
    std::string joined;
    for (const std::string &chunk : split_input(data, size)) {
        cut_parser.feed(reinterpret_cast<const uint8_t *>(chunk.data()), chunk.size());
        joined += chunk;
    }
    AnsiParser whole_parser(kCallbacks, &whole);
    whole_parser.feed(reinterpret_cast<const uint8_t *>(joined.data()), joined.size());
    if (cut.events != whole.events)
        abort();
    return 0;
}
