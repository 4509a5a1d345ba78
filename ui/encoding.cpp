/*
 * Converts session text to UTF-8 for display and typed UTF-8 back to the session encoding. decode
 * scans a chunk in two ways: ASCII runs are copied whole, and every other position is judged by
 * utf8_sequence_length. A character cut off at the end waits in the Decoder until the next decode
 * call puts it in front of that chunk, or until flush writes it out as Latin-1.
 */
#include "ui/encoding.h"


namespace {

bool is_continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// A Latin-1 byte is the code point of the same value, and above 0x7F it takes two UTF-8 bytes:
// 0xE9 gives 0xC3 0xA9 (0xC0 + 3, 0x80 + 0x29).
void append_latin1(std::string &out, unsigned char b)
{
    if (b < 0x80) {
        out += static_cast<char>(b);
        return;
    }
    out += static_cast<char>(0xC0 + (b >> 6));
    out += static_cast<char>(0x80 + (b & 0x3F));
}

void append_latin1(std::string &out, const char *bytes, size_t length)
{
    for (size_t i = 0; i < length; i++)
        append_latin1(out, static_cast<unsigned char>(bytes[i]));
}

}  // namespace

int utf8_sequence_length(const unsigned char *bytes, size_t available)
{
    if (available == 0)
        return UTF8_INCOMPLETE;
    unsigned char b = bytes[0];
    if (b < 0x80)
        return 1;
    int need;
    // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and up would
    // pass U+10FFFF, so they fall to invalid along with stray continuation bytes.
    if (b >= 0xC2 && b <= 0xDF)
        need = 2;
    else if (b >= 0xE0 && b <= 0xEF)
        need = 3;
    else if (b >= 0xF0 && b <= 0xF4)
        need = 4;
    else
        return UTF8_INVALID;

    // Only the bytes present are checked, so a sequence broken before the buffer ends is invalid
    // at once rather than held back: E2 41 is invalid, while E2 82 at the end is incomplete.
    size_t have = available < static_cast<size_t>(need) ? available : need;
    for (size_t i = 1; i < have; i++)
        if (!is_continuation(bytes[i]))
            return UTF8_INVALID;
    if (have < static_cast<size_t>(need))
        return UTF8_INCOMPLETE;

    // Three- and four-byte values are decoded to reject overlong forms, surrogates and values past
    // U+10FFFF: E0 80 80 decodes to 0, which is below 0x800.
    if (need == 3) {
        unsigned value = ((b & 0x0Fu) << 12) | ((bytes[1] & 0x3Fu) << 6) | (bytes[2] & 0x3Fu);
        if (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))
            return UTF8_INVALID;
    } else if (need == 4) {
        unsigned value = ((b & 0x07u) << 18) | ((bytes[1] & 0x3Fu) << 12) |
                         ((bytes[2] & 0x3Fu) << 6) | (bytes[3] & 0x3Fu);
        if (value < 0x10000 || value > 0x10FFFF)
            return UTF8_INVALID;
    }
    return need;
}

std::string decode(Decoder &decoder, const char *bytes, size_t length)
{
    std::string out;
    out.reserve(length + 8);
    if (decoder.encoding == ENCODING_LATIN1) {
        append_latin1(out, bytes, length);
        return out;
    }

    // The held-back start of a character belongs in front of this chunk.
    std::string joined;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
    size_t n = length;
    // The pending bytes and the chunk are copied into joined so that one scan sees them together;
    // p then points into joined, which must live until the loop ends.
    if (!decoder.pending.empty()) {
        joined.reserve(decoder.pending.size() + length);
        joined = decoder.pending;
        joined.append(bytes, length);
        decoder.pending.clear();
        p = reinterpret_cast<const unsigned char *>(joined.data());
        n = joined.size();
    }

    size_t i = 0;
    while (i < n) {
        size_t run = i;
        while (run < n && p[run] < 0x80)
            run++;
        if (run > i) {
            out.append(reinterpret_cast<const char *>(p + i), run - i);
            i = run;
            continue;
        }
        int len = utf8_sequence_length(p + i, n - i);
        if (len > 0) {
            out.append(reinterpret_cast<const char *>(p + i), len);
            i += len;
        } else if (len == UTF8_INCOMPLETE) {
            decoder.pending.assign(reinterpret_cast<const char *>(p + i), n - i);
            break;
        } else {
            // Only the bad byte is consumed, and the next byte is judged afresh: C3 28 gives "Ã("
            // and keeps the parenthesis.
            append_latin1(out, p[i]);  // stray Latin-1 from a UTF-8 server keeps its letters
            i++;
        }
    }
    return out;
}

std::string flush(Decoder &decoder)
{
    std::string out;
    append_latin1(out, decoder.pending.data(), decoder.pending.size());
    decoder.pending.clear();
    return out;
}

std::string to_display(const std::string &text, int encoding)
{
    Decoder decoder;
    decoder.encoding = encoding;
    std::string out = decode(decoder, text.data(), text.size());
    out += flush(decoder);
    return out;
}

std::string from_display(const std::string &text, int encoding)
{
    if (encoding != ENCODING_LATIN1)
        return text;
    std::string out;
    out.reserve(text.size());
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            out += static_cast<char>(p[i]);
            i++;
            continue;
        }
        int len = utf8_sequence_length(p + i, n - i);
        // Lead bytes C2 and C3 carry U+0080 to U+00FF, which Latin-1 holds byte for byte: C3 A9
        // gives (3 << 6) | 0x29 = 0xE9.
        if (len == 2 && p[i] <= 0xC3) {
            out += static_cast<char>(((p[i] & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
        } else if (len > 0) {
            out += '?';
            i += len;
        } else {
            out += '?';
            i++;
        }
    }
    return out;
}

const char *encoding_name(int encoding)
{
    return encoding == ENCODING_LATIN1 ? "Latin-1" : "UTF-8";
}

int parse_encoding(const std::string &name)
{
    if (name == "Latin-1" || name == "latin1" || name == "ISO-8859-1")
        return ENCODING_LATIN1;
    return ENCODING_UTF8;
}
