#include "ui/font_coverage.h"

#include <fontconfig/fontconfig.h>

namespace {

// A few letters from both cases and both ends of the alphabet: a font made
// for another script or for symbols lacks all or most of them.
const FcChar32 kLatinSample[] = {'A', 'M', 'Z', 'a', 'e', 'm', 'z'};

bool covers_sample(FcCharSet *charset)
{
    for (FcChar32 c : kLatinSample)
        if (!FcCharSetHasChar(charset, c))
            return false;
    return true;
}

}  // namespace

bool family_has_latin_letters(const std::string &family)
{
    if (!FcInit())
        return true;
    FcPattern *pattern = FcPatternCreate();
    FcObjectSet *objects = FcObjectSetBuild(FC_CHARSET, static_cast<char *>(nullptr));
    if (!pattern || !objects) {
        if (pattern)
            FcPatternDestroy(pattern);
        if (objects)
            FcObjectSetDestroy(objects);
        return true;
    }
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.c_str()));
    FcFontSet *faces = FcFontList(nullptr, pattern, objects);
    bool any = false, latin = false;
    for (int i = 0; faces && i < faces->nfont && !latin; i++) {
        FcCharSet *charset = nullptr;
        if (FcPatternGetCharSet(faces->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch)
            continue;
        any = true;
        latin = covers_sample(charset);
    }
    if (faces)
        FcFontSetDestroy(faces);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return latin || !any;
}
