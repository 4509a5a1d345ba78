// Grouping the system's fonts into families and choosing among them, kept
// apart from the toolkit so the rules can be tested with made-up font lists.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

// One font as the toolkit lists it: display name ("DejaVu Sans Mono bold"),
// internal name (" DejaVu Sans Mono", first character a style prefix: blank
// regular, B bold, I italic, P bold italic) and style bits (1 bold, 2 italic).
struct FontListing {
    std::string display;
    std::string internal;
    int attributes;
};

// Family name -> faces: regular, bold, italic, bold italic ("" when unknown).
using FamilyMap = std::map<std::string, std::array<std::string, 4>>;

// The display name without its style endings (" Bold", " Italic", ...),
// compared without regard to case since X11 lists them in lower case.
std::string family_of(const std::string &display);

FamilyMap build_family_map(const std::vector<FontListing> &fonts);

// The first candidate the map knows with a regular face, else `last_resort`.
std::string pick_family(const FamilyMap &map, const std::vector<std::string> &candidates,
                        const std::string &last_resort);

// Candidate lists: Windows names first, then the common Linux families.
std::vector<std::string> interface_family_candidates();
std::vector<std::string> output_family_candidates(const std::string &preferred);
extern const char *const INTERFACE_LAST_RESORT;  // "Arial"
extern const char *const OUTPUT_LAST_RESORT;     // "Courier New"
