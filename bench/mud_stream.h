// Deterministic MUD-like output for the benchmarks: room titles, wrapped
// descriptions, coloured exits and mobiles, chat with 256-colour tags and
// accented letters, combat in bold red, and multi-colour prompts.
#pragma once

#include <cstdint>
#include <string>

// The words of every generated line; benchmarks pick from them too when they
// want patterns that match the stream.
inline const char *const MUD_WORDS[] = {
    "the",    "a",      "small",  "golden", "key",      "lies",  "here",    "north",
    "of",     "tavern", "guard",  "stands", "watching", "you",   "ancient", "stone",
    "road",   "winds",  "toward", "distant", "mountains", "cold", "wind",  "blows",
    "through", "empty", "market", "square", "merchant", "shouts", "prices", "loudly"};
inline constexpr int MUD_WORD_COUNT = sizeof MUD_WORDS / sizeof MUD_WORDS[0];

class MudStream {
public:
    explicit MudStream(uint32_t seed = 12345) : state_(seed) {}

    // Appends whole lines until `out` holds at least `bytes` bytes.
    void fill(std::string &out, size_t bytes) {
        while (out.size() < bytes)
            line(out);
    }

    // One line of about 80 columns with two or three style runs.
    void styled_line(std::string &out) {
        out += "\x1b[1;33m";
        words(out, 3);
        out += "\x1b[0m ";
        words(out, 10);
        if (next() % 2) {
            out += " \x1b[32m";
            words(out, 2);
            out += "\x1b[0m";
        }
        out += '\n';
    }

private:
    uint32_t next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }

    void words(std::string &out, int count) {
        for (int i = 0; i < count; ++i) {
            if (i)
                out += ' ';
            out += MUD_WORDS[next() % MUD_WORD_COUNT];
        }
    }

    void line(std::string &out) {
        switch (next() % 10) {
        case 0:
            out += "\x1b[1;36m";
            words(out, 4);
            out += "\x1b[0m\n";
            break;
        case 1:
            out += "\x1b[32m[Exits: north east south west up]\x1b[0m\n";
            break;
        case 2:
            out += "\x1b[33mA cityguard ";
            words(out, 6);
            out += ".\x1b[0m\n";
            break;
        case 3:
            out += "\x1b[38;5;208m[gossip]\x1b[0m Ren\xc3\xa9" " says, '";
            words(out, 8);
            out += " \xe2\x80\x94 s\xc3\xbc\xc3\x9f!'\n";
            break;
        case 4:
            out += "\x1b[1;31mYour slash ";
            words(out, 3);
            out += " the orc!\x1b[0m\n";
            break;
        case 5:
            out += "\x1b[1;31m<120hp \x1b[32m98m \x1b[33m200mv>\x1b[0m ";
            words(out, 2);
            out += '\n';
            break;
        default:
            words(out, 12);
            out += '\n';
            break;
        }
    }

    uint32_t state_;
};
