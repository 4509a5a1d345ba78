#include "ui/line_wrap.h"

#include <cstring>

#include "ui/display_width.h"

namespace {

struct CountRows {
    uint32_t rows = 1;
    void operator()(size_t) { ++rows; }
};

struct CollectStarts {
    std::vector<uint32_t> &starts;
    void operator()(size_t at) { starts.push_back(static_cast<uint32_t>(at)); }
};

// Every character is one column wide, so the row that starts at p ends
// where p + columns lands, and its break is the last space before that.
template <typename Sink>
void wrap_ascii(const char *s, size_t len, size_t columns, Sink &new_row) {
    size_t p = 0;
    while (len - p > columns) {
        size_t q = p + columns;  // the first character that does not fit
        if (s[q] == ' ') {
            p = q + 1;  // the space ends the row and is dropped
            if (p >= len)
                return;
        } else {
            const void *space = memrchr(s + p, ' ', columns);
            p = space ? static_cast<size_t>(static_cast<const char *>(space) - s) + 1 : q;
        }
        new_row(p);
    }
}

template <typename Sink>
void wrap_general(const char *s, size_t len, int columns, Sink &new_row) {
    int used = 0;            // columns used in the current row
    size_t row_start = 0;
    size_t brk = 0;          // just after the last space of this row, if any
    int brk_used = 0;        // columns used up to it
    bool have_break = false;
    bool row_pending = false;  // a dropped space ended the row; the next starts later
    size_t i = 0;
    while (i < len) {
        size_t at = i;
        uint32_t cp = utf8_next(s, len, &i);
        int w = display_width(cp);
        if (w == 0)
            continue;
        if (row_pending) {
            new_row(at);
            row_start = at;
            used = 0;
            have_break = false;
            row_pending = false;
        }
        if (used + w <= columns || used == 0) {  // wider than a whole row: alone in it
            used += w;
            if (cp == ' ') {
                brk = i;
                brk_used = used;
                have_break = true;
            }
            continue;
        }
        if (cp == ' ') {
            row_pending = true;
            continue;
        }
        if (have_break && brk > row_start) {
            new_row(brk);
            row_start = brk;
            used -= brk_used;
            have_break = false;
            // An empty carried row takes even a character wider than a
            // row; starting yet another row would leave this one empty.
            if (used + w <= columns || used == 0) {
                used += w;
                continue;
            }
        }
        new_row(at);
        row_start = at;
        used = w;
        have_break = false;
    }
}

template <typename Sink>
void wrap(std::string_view text, bool ascii, int columns, Sink &sink) {
    if (columns < 1)
        columns = 1;
    if (text.size() <= static_cast<size_t>(columns))
        return;  // one row: no character is wider than its UTF-8 byte count
    if (ascii)
        wrap_ascii(text.data(), text.size(), static_cast<size_t>(columns), sink);
    else
        wrap_general(text.data(), text.size(), columns, sink);
}

}  // namespace

uint32_t wrap_row_count(std::string_view text, bool ascii, int columns) {
    CountRows count;
    wrap(text, ascii, columns, count);
    return count.rows;
}

void wrap_row_starts(std::string_view text, bool ascii, int columns,
                     std::vector<uint32_t> &starts) {
    starts.clear();
    starts.push_back(0);
    CollectStarts collect{starts};
    wrap(text, ascii, columns, collect);
}
