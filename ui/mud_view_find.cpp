// Searching the output view's lines; a match becomes the selection.
#include <FL/fl_utf8.h>

#include <algorithm>

#include "ui/display_width.h"
#include "ui/mud_view.h"

namespace {

// Code points of `text` (folded when asked) and the byte offset of each,
// plus one more offset for the end.
void decode(std::string_view text, bool fold, std::vector<uint32_t> &cps,
            std::vector<uint32_t> &offsets) {
    cps.clear();
    offsets.clear();
    size_t i = 0;
    while (i < text.size()) {
        offsets.push_back(static_cast<uint32_t>(i));
        uint32_t cp = utf8_next(text.data(), text.size(), &i);
        cps.push_back(fold ? static_cast<uint32_t>(fl_tolower(cp)) : cp);
    }
    offsets.push_back(static_cast<uint32_t>(text.size()));
}

}  // namespace

MudView::Found MudView::find(const std::string &text, bool backwards, bool ignore_case) {
    if (text.empty())
        return Found::NotFound;
    std::vector<uint32_t> needle, unused;
    decode(text, ignore_case, needle, unused);
    layout();

    uint64_t first = scrollback_.dropped_count(), last = scrollback_.end_line();
    uint64_t line;
    bool limited = false;  // only part of the starting line is acceptable
    uint32_t limit = 0;
    if (selection_active_) {
        line = backwards ? sel_start_.line : sel_end_.line;
        limit = backwards ? sel_start_.offset : sel_end_.offset;
        limited = true;
    } else if (drawn_once_) {
        uint64_t top = current_top();
        uint64_t bottom = std::min(top + static_cast<uint64_t>(visible_rows()), all_rows()) - 1;
        line = locate(backwards ? bottom : top).line;
    } else {
        line = backwards ? last : first;
    }
    if (line < first) {
        line = first;
        limited = false;
    }
    line = std::min(line, last);
    const uint64_t start = line;
    bool wrapped = false;

    std::vector<uint32_t> cps, offsets;
    const size_t n = needle.size();
    for (;;) {
        decode(line_at(line).text, ignore_case, cps, offsets);
        bool found = false;
        size_t at = 0;
        for (size_t i = 0; i + n <= cps.size(); ++i) {
            if (!std::equal(needle.begin(), needle.end(), cps.begin() + i))
                continue;
            if (!backwards && (!limited || offsets[i] >= limit)) {
                found = true;
                at = i;
                break;
            }
            if (backwards && (!limited || offsets[i + n] <= limit)) {
                found = true;
                at = i;  // keep looking: the last match in the line wins
            }
        }
        if (found) {
            set_selection(TextPos{line, offsets[at]}, TextPos{line, offsets[at + n]});
            reveal(TextPos{line, offsets[at]});
            redraw();
            return wrapped ? Found::Wrapped : Found::Match;
        }
        limited = false;
        // Round from the other end back to the starting line, which is then
        // searched whole: a match before the selection counts after wrapping.
        if (wrapped && line == start)
            return Found::NotFound;
        if (backwards ? line == first : line == last) {
            wrapped = true;
            line = backwards ? last : first;
        } else {
            backwards ? --line : ++line;
        }
    }
}
