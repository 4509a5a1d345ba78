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

// Chinese, Japanese and Korean words (two or three wide characters each),
// for output that is mostly drawn from fallback faces.
inline const char *const MUD_CJK_WORDS[] = {
    "\xe5\x8c\x97\xe6\x96\xb9", "\xe9\x85\x92\xe9\xa6\x86", "\xe5\xae\x88\xe5\x8d\xab",
    "\xe5\x8f\xa4\xe8\x80\x81\xe7\x9a\x84", "\xe7\x9f\xb3\xe8\xb7\xaf", "\xe5\xb1\xb1\xe8\x84\x89",
    "\xe5\x95\x86\xe4\xba\xba", "\xe9\x87\x91\xe9\x92\xa5\xe5\x8c\x99", "\xe3\x81\x95\xe3\x82\x80\xe3\x81\x84",
    "\xe3\x81\x8b\xe3\x81\x9c", "\xe3\x83\x80\xe3\x83\xb3\xe3\x82\xb8\xe3\x83\xa7\xe3\x83\xb3",
    "\xe3\x82\xae\xe3\x83\xab\xe3\x83\x89", "\xeb\xb6\x81\xec\xaa\xbd", "\xec\x97\xac\xea\xb4\x80",
    "\xea\xb2\xbd\xeb\xb9\x84\xeb\xb3\x91", "\xec\x8b\x9c\xec\x9e\xa5"};
inline constexpr int MUD_CJK_WORD_COUNT = sizeof MUD_CJK_WORDS / sizeof MUD_CJK_WORDS[0];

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

    // One line of CJK words filling about `columns` columns, with a bold
    // title run and a coloured run like styled_line.
    void cjk_line(std::string &out, int columns) {
        out += "\x1b[1;33m";
        int used = cjk_words(out, 3);
        out += "\x1b[0m ";
        used += 1;
        used += cjk_words(out, 6);
        out += " \x1b[32m";
        used += 1 + cjk_words(out, 3);
        out += "\x1b[0m";
        while (used + 8 < columns) {
            out += ' ';
            used += 1 + cjk_words(out, 1);
        }
        out += '\n';
    }

private:
    // Appends `count` words separated by spaces; returns the columns used.
    int cjk_words(std::string &out, int count) {
        int columns = 0;
        for (int i = 0; i < count; ++i) {
            if (i) {
                out += ' ';
                ++columns;
            }
            const char *word = MUD_CJK_WORDS[next() % MUD_CJK_WORD_COUNT];
            out += word;
            columns += 2 * static_cast<int>(std::char_traits<char>::length(word) / 3);
        }
        return columns;
    }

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
