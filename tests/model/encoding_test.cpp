/*
 * Tests the conversion between session bytes and the UTF-8 used for display. utf8_sequence_length
 * classifies the sequence at the start of a buffer as a length, invalid or incomplete. decode
 * turns each chunk into UTF-8 and keeps an unfinished tail in decoder.pending until a later chunk
 * completes or rejects it. flush releases that tail, each byte as a Latin-1 character, and
 * restarts the stream. to_display and from_display convert whole strings each way, and
 * encoding_name and parse_encoding map between encodings and their names.
 */
#include "ui/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Passes the string's size rather than stopping at a NUL, so embedded zero bytes reach the
// decoder.
std::string decode_all(Decoder &decoder, const std::string &chunk)
{
    return decode(decoder, chunk.data(), chunk.size());
}

struct SequenceCase {
    const char *name;
    std::string bytes;
    int expected;
};

// A short buffer is incomplete only while every byte so far could still begin a valid sequence;
// "\xF0\x28" is invalid though short, because 0x28 cannot continue it.
TEST(Utf8SequenceLength, ClassifiesSequences)
{
    const std::vector<SequenceCase> cases = {
        {"ascii", "A", 1},
        {"two bytes", "\xC3\xA9", 2},
        {"three bytes", "\xE2\x82\xAC", 3},
        {"four bytes", "\xF0\x9F\x98\x80", 4},
        {"highest code point", "\xF4\x8F\xBF\xBF", 4},
        {"lone continuation", "\x80", UTF8_INVALID},
        {"overlong two-byte lead C0", "\xC0\xA9", UTF8_INVALID},
        {"overlong two-byte lead C1", "\xC1\xBF", UTF8_INVALID},
        {"lead above F4", "\xF5\x80\x80\x80", UTF8_INVALID},
        {"byte FF", "\xFF", UTF8_INVALID},
        {"overlong three bytes", "\xE0\x80\xAF", UTF8_INVALID},
        {"surrogate", "\xED\xA0\x80", UTF8_INVALID},
        {"last before surrogates", "\xED\x9F\xBF", 3},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", UTF8_INVALID},
        {"above U+10FFFF", "\xF4\x90\x80\x80", UTF8_INVALID},
        {"bad continuation", "\xC3\x28", UTF8_INVALID},
        {"bad third byte", "\xE2\x82\x28", UTF8_INVALID},
        {"cut after lead", "\xE2", UTF8_INCOMPLETE},
        {"cut after two of three", "\xE2\x82", UTF8_INCOMPLETE},
        {"cut after three of four", "\xF0\x9F\x98", UTF8_INCOMPLETE},
        {"cut with bad continuation", "\xF0\x28", UTF8_INVALID},
    };
    for (const SequenceCase &c : cases) {
        int got = utf8_sequence_length(reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                       c.bytes.size());
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

struct DecodeCase {
    const char *name;
    int encoding;
    std::string input;
    std::string expected;
};

TEST(Decode, WholeChunks)
{
    const std::vector<DecodeCase> cases = {
        {"utf8 ascii", ENCODING_UTF8, "hello\n", "hello\n"},
        {"utf8 accented", ENCODING_UTF8, "caf\xC3\xA9", "caf\xC3\xA9"},
        {"utf8 emoji", ENCODING_UTF8, "\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
        {"stray latin-1 e-acute before a blank", ENCODING_UTF8, "\xE9 x", "\xC3\xA9 x"},
        {"encoded surrogate shows three latin-1 characters", ENCODING_UTF8, "\xED\xA0\x80",
         "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"invalid lead then ascii", ENCODING_UTF8, "\xC3(", "\xC3\x83("},
        {"latin-1 e-acute", ENCODING_LATIN1, "\xE9", "\xC3\xA9"},
        {"latin-1 full range", ENCODING_LATIN1, "\x80\xFF", "\xC2\x80\xC3\xBF"},
        {"latin-1 keeps utf-8 looking bytes apart", ENCODING_LATIN1, "\xC3\xA9",
         "\xC3\x83\xC2\xA9"},
        {"nul bytes pass", ENCODING_UTF8, std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    // A fresh decoder per case stops one case's pending bytes from leaking into the next. A byte
    // that starts no valid sequence is shown as its Latin-1 character: in "\xC3(" the 0xC3 becomes
    // U+00C3, written "\xC3\x83", and "(" follows unchanged.
    for (const DecodeCase &c : cases) {
        Decoder decoder;
        decoder.encoding = c.encoding;
        EXPECT_EQ(decode_all(decoder, c.input), c.expected) << c.name;
        EXPECT_TRUE(decoder.pending.empty()) << c.name;
    }
}

// The first chunk ends on a lead byte, so only "caf" comes out and 0xC3 waits in pending; the
// second chunk completes it as é.
TEST(Decode, CharacterSplitAcrossChunksShowsOnceFromTheSecond)
{
    Decoder decoder;
    EXPECT_EQ(decode_all(decoder, "caf\xC3"), "caf");
    EXPECT_EQ(decoder.pending, "\xC3");
    EXPECT_EQ(decode_all(decoder, "\xA9!"), "\xC3\xA9!");
    EXPECT_TRUE(decoder.pending.empty());
}

// Both cut points run over every offset from 0 to 4, including an empty middle chunk when they are
// equal, which gives 15 splits. Each must give the character once with nothing left pending.
TEST(Decode, FourByteCharacterSplitAtEveryByte)
{
    const std::string smile = "\xF0\x9F\x98\x80";
    for (size_t cut1 = 0; cut1 <= smile.size(); cut1++) {
        for (size_t cut2 = cut1; cut2 <= smile.size(); cut2++) {
            Decoder decoder;
            std::string out = decode_all(decoder, "<" + smile.substr(0, cut1));
            out += decode_all(decoder, smile.substr(cut1, cut2 - cut1));
            out += decode_all(decoder, smile.substr(cut2) + ">");
            EXPECT_EQ(out, "<" + smile + ">") << cut1 << " " << cut2;
            EXPECT_TRUE(decoder.pending.empty());
        }
    }
}

// "\xE2\x82" could still become a three-byte character, so nothing is shown yet. The "x" proves it
// invalid, and each held byte comes out as Latin-1: 0xE2 as "\xC3\xA2" and 0x82 as "\xC2\x82".
TEST(Decode, PendingThatTurnsOutInvalidShowsAsLatin1)
{
    Decoder decoder;
    EXPECT_EQ(decode_all(decoder, "\xE2\x82"), "");
    EXPECT_EQ(decode_all(decoder, "x"), "\xC3\xA2\xC2\x82x");
    EXPECT_TRUE(decoder.pending.empty());
}

TEST(Decode, EmptyChunkKeepsPending)
{
    Decoder decoder;
    decode_all(decoder, "\xC3");
    // An empty chunk produces nothing and leaves the held byte in place.
    EXPECT_EQ(decode(decoder, "", 0), "");
    EXPECT_EQ(decoder.pending, "\xC3");
}

// The output path flushes when no further chunk arrives within 0.15 s: a lone
// lead byte at the end of a server message must not be held back for ever.
TEST(Flush, LoneLeadByteComesOutAsLatin1)
{
    Decoder decoder;
    EXPECT_EQ(decode_all(decoder, "ok \xC3"), "ok ");
    EXPECT_EQ(flush(decoder), "\xC3\x83");
    EXPECT_TRUE(decoder.pending.empty());
    // A second flush has nothing left to give.
    EXPECT_EQ(flush(decoder), "");
    // After a flush the stream starts fresh: the continuation is on its own.
    EXPECT_EQ(decode_all(decoder, "\xA9"), "\xC2\xA9");
}

TEST(Flush, SeveralPendingBytes)
{
    Decoder decoder;
    decode_all(decoder, "\xF0\x9F\x98");
    // Each of the three held bytes becomes its own two-byte Latin-1 character.
    EXPECT_EQ(flush(decoder), "\xC3\xB0\xC2\x9F\xC2\x98");
}

TEST(ToDisplay, DecodesWholeTextIncludingCutOffEnd)
{
    EXPECT_EQ(to_display("caf\xC3\xA9", ENCODING_UTF8), "caf\xC3\xA9");
    // to_display flushes at the end, so the cut-off 0xC3 appears as "\xC3\x83" instead of being
    // lost.
    EXPECT_EQ(to_display("caf\xC3", ENCODING_UTF8), "caf\xC3\x83");
    EXPECT_EQ(to_display("caf\xE9", ENCODING_LATIN1), "caf\xC3\xA9");
    EXPECT_EQ(to_display("", ENCODING_UTF8), "");
}

struct EncodeCase {
    const char *name;
    int encoding;
    std::string input;
    std::string expected;
};

TEST(FromDisplay, ConvertsToSessionEncoding)
{
    const std::vector<EncodeCase> cases = {
        {"utf8 unchanged", ENCODING_UTF8, "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"utf8 keeps invalid bytes", ENCODING_UTF8, "\xFF", "\xFF"},
        {"latin-1 ascii", ENCODING_LATIN1, "look", "look"},
        {"latin-1 e-acute", ENCODING_LATIN1, "\xC3\xA9", "\xE9"},
        {"latin-1 lowest", ENCODING_LATIN1, "\xC2\x80", "\x80"},
        {"latin-1 highest", ENCODING_LATIN1, "\xC3\xBF", "\xFF"},
        {"latin-1 euro", ENCODING_LATIN1, "\xE2\x82\xAC", "?"},
        {"latin-1 two-byte above U+00FF", ENCODING_LATIN1, "\xC4\x80", "?"},
        {"latin-1 emoji is one question mark", ENCODING_LATIN1, "a\xF0\x9F\x98\x80z", "a?z"},
        {"latin-1 invalid byte", ENCODING_LATIN1, "a\xFFz", "a?z"},
        {"latin-1 cut-off character", ENCODING_LATIN1, "a\xE2\x82", "a??"},
    };
    for (const EncodeCase &c : cases)
        EXPECT_EQ(from_display(c.input, c.encoding), c.expected) << c.name;
}

TEST(EncodingNames, NameAndParse)
{
    EXPECT_STREQ(encoding_name(ENCODING_LATIN1), "Latin-1");
    EXPECT_STREQ(encoding_name(ENCODING_UTF8), "UTF-8");
    // An unknown encoding number falls back to the UTF-8 name.
    EXPECT_STREQ(encoding_name(7), "UTF-8");

    // Only the exact spellings "Latin-1", "latin1" and "ISO-8859-1" select Latin-1. Other case
    // variants, a trailing blank and the empty string all fall back to UTF-8.
    const std::vector<std::pair<const char *, int>> cases = {
        {"Latin-1", ENCODING_LATIN1}, {"latin1", ENCODING_LATIN1}, {"ISO-8859-1", ENCODING_LATIN1},
        {"LATIN-1", ENCODING_UTF8},   {"latin-1", ENCODING_UTF8},  {"Latin-1 ", ENCODING_UTF8},
        {"UTF-8", ENCODING_UTF8},     {"", ENCODING_UTF8},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse_encoding(c.first), c.second) << c.first;
}

}  // namespace
