// Whether a font family can show the names the font dialog lists: icon and
// symbol fonts are families too, and their names would draw as boxes.
#pragma once

#include <string>

// True when a face of the family (as fontconfig names families) has Latin
// letters, or when fontconfig knows no face of that name and cannot tell.
bool family_has_latin_letters(const std::string &family);
