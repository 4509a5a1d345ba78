// Conversion between the session's text encoding (what the server and the
// core see) and UTF-8 (what every widget sees). Output arrives in chunks, so
// decoding is a stream that may hold back the start of a cut-off character.
#pragma once

#include <cstddef>
#include <string>

enum {
    ENCODING_UTF8 = 0,
    ENCODING_LATIN1 = 1,
};

// One output stream's decoding state. In Latin-1 mode nothing is ever pending.
struct Decoder {
    int encoding = ENCODING_UTF8;
    std::string pending;  // start of a UTF-8 character cut off at the end of the last chunk
};

// Results of utf8_sequence_length besides a positive length.
enum {
    UTF8_INCOMPLETE = 0,
    UTF8_INVALID = -1,
};

// Length (1..4) of the valid UTF-8 sequence at bytes, UTF8_INCOMPLETE when
// the available bytes are a correct but unfinished start, else UTF8_INVALID.
// Overlong forms, surrogates and values above U+10FFFF are invalid.
int utf8_sequence_length(const unsigned char *bytes, size_t available);

// Converts one chunk of session bytes to UTF-8. A UTF-8 character cut off at
// the end stays in decoder.pending until the next chunk or flush(). Bytes
// that are not valid UTF-8 show as their Latin-1 characters.
std::string decode(Decoder &decoder, const char *bytes, size_t length);

// The pending bytes as Latin-1 characters; afterwards nothing is pending.
std::string flush(Decoder &decoder);

// A whole text in the session encoding to UTF-8.
std::string to_display(const std::string &text, int encoding);

// UTF-8 text to the session encoding; characters Latin-1 lacks become "?".
std::string from_display(const std::string &text, int encoding);

const char *encoding_name(int encoding);

// ENCODING_LATIN1 for exactly "Latin-1", "latin1" or "ISO-8859-1", else UTF-8.
int parse_encoding(const std::string &name);
