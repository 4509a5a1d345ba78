/*
 * Groups the toolkit's font listings into families of four style faces and fills in missing styles
 * from the regular face. It then picks the first candidate family that is known, with a fixed last
 * resort when none is.
 */
#include "ui/font_families.h"

#include <strings.h>

const char *const INTERFACE_LAST_RESORT = "Arial";
const char *const OUTPUT_LAST_RESORT = "Courier New";

namespace {

const char *const STYLE_ENDINGS[] = {" Bold Italic", " Bold Oblique", " Italic", " Oblique",
                                     " Bold",        " Regular",      " Roman",  " Book"};

bool ends_with_nocase(const std::string &s, const char *ending, size_t n) {
    return s.size() >= n && strncasecmp(s.c_str() + s.size() - n, ending, n) == 0;
}

}  // namespace

std::string family_of(const std::string &display) {
    std::string name = display;
    bool stripped = true;
    // Endings are stripped until none is left, so stacked ones go too: "Foo Bold Book" loses "
    // Book" on one pass and " Bold" on the next, leaving "Foo".
    while (stripped) {
        stripped = false;
        for (const char *ending : STYLE_ENDINGS) {
            size_t n = std::char_traits<char>::length(ending);
            if (ends_with_nocase(name, ending, n)) {
                name.erase(name.size() - n);
                stripped = true;
            }
        }
    }
    return name;
}

FamilyMap build_family_map(const std::vector<FontListing> &fonts) {
    FamilyMap map;
    for (const FontListing &f : fonts) {
        // A listing that lacks either name, or whose display name starts with '.' or '@', is left
        // out.
        if (f.display.empty() || f.internal.empty() || f.display[0] == '.' || f.display[0] == '@')
            continue;
        // attributes & 3 indexes the faces in style-bit order, so bold italic (3) lands in slot 3,
        // and any higher bits are ignored.
        std::string &face = map[family_of(f.display)][f.attributes & 3];
        if (face.empty())
            face = f.internal;  // the first one found stays
    }
    // Missing styles of a family the toolkit can synthesise from its regular face.
    static const char PREFIX[4] = {' ', 'B', 'I', 'P'};
    for (auto &entry : map) {
        std::array<std::string, 4> &faces = entry.second;
        // Only a regular face with the blank prefix is copied, with the prefix swapped: " DejaVu
        // Sans Mono" gives "BDejaVu Sans Mono" for bold.
        if (faces[0].empty() || faces[0][0] != ' ')
            continue;
        for (int style = 1; style < 4; ++style) {
            if (faces[style].empty()) {
                faces[style] = faces[0];
                faces[style][0] = PREFIX[style];
            }
        }
    }
    return map;
}

std::string pick_family(const FamilyMap &map, const std::vector<std::string> &candidates,
                        const std::string &last_resort) {
    for (const std::string &name : candidates) {
        auto it = map.find(name);
        // A family known only in bold or italic styles does not count as a match.
        if (it != map.end() && !it->second[0].empty())
            return name;
    }
    return last_resort;
}

std::vector<std::string> interface_family_candidates() {
    return {"Segoe UI Variable Text", "Segoe UI", "DejaVu Sans", "Liberation Sans", "Noto Sans"};
}

std::vector<std::string> output_family_candidates(const std::string &preferred) {
    std::vector<std::string> names;
    // An empty preference is skipped, and a preferred name that is also built in appears twice,
    // which is harmless because the first match wins.
    if (!preferred.empty())
        names.push_back(preferred);
    for (const char *name : {"Cascadia Mono", "Consolas", "Lucida Console", "DejaVu Sans Mono",
                             "Liberation Mono", "Noto Sans Mono"})
        names.push_back(name);
    return names;
}
