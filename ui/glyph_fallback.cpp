#include "ui/glyph_fallback.h"

#include <fontconfig/fontconfig.h>

#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

unsigned long sorts = 0;

// Scripts whose characters share one fallback order, whatever 256-point
// page they are on: without this the ideographs alone would be 80 blocks.
enum Script { SCRIPT_NONE, SCRIPT_HANGUL, SCRIPT_KANA, SCRIPT_HAN };

struct ScriptRange {
    uint32_t first, last;
    Script script;
};

// Sorted by first code point.
const ScriptRange SCRIPT_RANGES[] = {
    {0x1100, 0x11FF, SCRIPT_HANGUL},  {0x2E80, 0x2FDF, SCRIPT_HAN},
    {0x2FF0, 0x303F, SCRIPT_HAN},     {0x3040, 0x30FF, SCRIPT_KANA},
    {0x3100, 0x312F, SCRIPT_HAN},     {0x3130, 0x318F, SCRIPT_HANGUL},
    {0x3190, 0x31EF, SCRIPT_HAN},     {0x31F0, 0x31FF, SCRIPT_KANA},
    {0x3200, 0x4DBF, SCRIPT_HAN},     {0x4E00, 0x9FFF, SCRIPT_HAN},
    {0xA960, 0xA97F, SCRIPT_HANGUL},  {0xAC00, 0xD7FF, SCRIPT_HANGUL},
    {0xF900, 0xFAFF, SCRIPT_HAN},     {0xFE30, 0xFE4F, SCRIPT_HAN},
    {0xFF00, 0xFF60, SCRIPT_HAN},     {0xFF61, 0xFF9F, SCRIPT_KANA},
    {0xFFA0, 0xFFDC, SCRIPT_HANGUL},  {0xFFE0, 0xFFEF, SCRIPT_HAN},
    {0x1B000, 0x1B16F, SCRIPT_KANA},  {0x20000, 0x3FFFF, SCRIPT_HAN},
};

Script script_of(uint32_t cp) {
    size_t lo = 0, hi = sizeof SCRIPT_RANGES / sizeof SCRIPT_RANGES[0];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (cp > SCRIPT_RANGES[mid].last)
            lo = mid + 1;
        else if (cp < SCRIPT_RANGES[mid].first)
            hi = mid;
        else
            return SCRIPT_RANGES[mid].script;
    }
    return SCRIPT_NONE;
}

// A block is a script above, or else a 256-point page.
uint32_t block_of(uint32_t cp) {
    Script s = script_of(cp);
    return s == SCRIPT_NONE ? cp >> 8 : 0x10000u + s;
}

// Han is written in Chinese, Japanese and Korean with different glyph
// shapes; the player's locale says which they read.
std::string han_language() {
    std::string chosen = "zh-cn";
    FcStrSet *langs = FcGetDefaultLangs();
    if (!langs)
        return chosen;
    FcStrList *list = FcStrListCreate(langs);
    while (FcChar8 *lang = FcStrListNext(list)) {
        const char *l = reinterpret_cast<const char *>(lang);
        if (std::strncmp(l, "ja", 2) == 0 || std::strncmp(l, "ko", 2) == 0 ||
            std::strncmp(l, "zh", 2) == 0) {
            chosen = l;
            break;
        }
    }
    FcStrListDone(list);
    FcStrSetDestroy(langs);
    return chosen;
}

int advance_of(Display *display, XftFont *font, uint32_t cp) {
    XGlyphInfo info;
    FcChar32 c = cp;
    XftTextExtents32(display, font, &c, 1, &info);
    return info.xOff;
}

// What identifies a font; `file` points into its pattern.
struct FontFacts {
    const char *file = "";
    int index = 0;
    double pixel_size = 0;
    int weight = 0;
    int slant = 0;
    FcBool embolden = FcFalse;
};

FontFacts facts_of(XftFont *font) {
    FontFacts f;
    FcChar8 *file = nullptr;
    if (FcPatternGetString(font->pattern, FC_FILE, 0, &file) == FcResultMatch)
        f.file = reinterpret_cast<const char *>(file);
    FcPatternGetInteger(font->pattern, FC_INDEX, 0, &f.index);
    FcPatternGetDouble(font->pattern, FC_PIXEL_SIZE, 0, &f.pixel_size);
    FcPatternGetInteger(font->pattern, FC_WEIGHT, 0, &f.weight);
    FcPatternGetInteger(font->pattern, FC_SLANT, 0, &f.slant);
    FcPatternGetBool(font->pattern, FC_EMBOLDEN, 0, &f.embolden);
    return f;
}

// The toolkit may close and reopen fonts, so a primary font is known by
// what it is, not by its pointer.
struct PrimaryKey {
    FontFacts facts;
    std::string file;  // facts.file's own copy

    explicit PrimaryKey(XftFont *font) : facts(facts_of(font)), file(facts.file) {
        facts.file = nullptr;
    }
    bool matches(XftFont *font) const {
        FontFacts f = facts_of(font);
        return f.index == facts.index && f.pixel_size == facts.pixel_size &&
               f.weight == facts.weight && f.slant == facts.slant &&
               f.embolden == facts.embolden && file == f.file;
    }
};

}  // namespace

// The installed fonts in fallback order for one block, and the faces of it
// opened so far.
struct FallbackBlock {
    FcPattern *request = nullptr;
    FcFontSet *sorted = nullptr;
    std::vector<XftFont *> opened;  // by position in `sorted`, null until needed
    std::vector<bool> failed;

    ~FallbackBlock() {
        if (sorted)
            FcFontSetDestroy(sorted);
        if (request)
            FcPatternDestroy(request);
    }
};

struct GlyphFaces::Impl {
    Display *display;
    PrimaryKey key;
    std::string family;
    std::unordered_map<uint32_t, std::unique_ptr<FallbackBlock>> blocks;
    std::unordered_map<uint32_t, GlyphChoice> chosen;
    std::map<std::pair<XftFont *, int>, XftFont *> resized;

    FallbackBlock &block_for(uint32_t cp, double pixel_size);
    XftFont *open(FallbackBlock &b, int i);
};

// The request: the primary family first and the generic monospace family
// after it, the primary's size and style, the character (fonts that have it
// sort first) and its block's language. Fonts that add nothing to those
// before them are trimmed away; every face that has a character of the
// block is still somewhere in the list.
FallbackBlock &GlyphFaces::Impl::block_for(uint32_t cp, double pixel_size) {
    std::unique_ptr<FallbackBlock> &slot = blocks[block_of(cp)];
    if (slot)
        return *slot;
    slot = std::make_unique<FallbackBlock>();
    FcPattern *p = FcPatternCreate();
    if (!family.empty())
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.c_str()));
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8 *>("monospace"));
    FcPatternAddDouble(p, FC_PIXEL_SIZE, pixel_size);
    FcPatternAddInteger(p, FC_WEIGHT, key.facts.embolden ? FC_WEIGHT_BOLD : key.facts.weight);
    FcPatternAddInteger(p, FC_SLANT, key.facts.slant);
    const char *lang = glyph_block_language(cp);
    if (*lang)
        FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8 *>(lang));
    FcCharSet *chars = FcCharSetCreate();
    FcCharSetAddChar(chars, cp);
    FcPatternAddCharSet(p, FC_CHARSET, chars);
    FcCharSetDestroy(chars);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    XftDefaultSubstitute(display, DefaultScreen(display), p);
    FcResult result;
    ++sorts;
    slot->request = p;
    slot->sorted = FcFontSort(nullptr, p, FcTrue, nullptr, &result);
    size_t n = slot->sorted ? static_cast<size_t>(slot->sorted->nfont) : 0;
    slot->opened.assign(n, nullptr);
    slot->failed.assign(n, false);
    return *slot;
}

// Xft keeps one copy of each open face, so blocks that land on the same
// font share it.
XftFont *GlyphFaces::Impl::open(FallbackBlock &b, int i) {
    if (b.opened[i] || b.failed[i])
        return b.opened[i];
    FcPattern *ready = FcFontRenderPrepare(nullptr, b.request, b.sorted->fonts[i]);
    XftFont *font = ready ? XftFontOpenPattern(display, ready) : nullptr;
    if (!font) {
        if (ready)
            FcPatternDestroy(ready);
        b.failed[i] = true;
    }
    b.opened[i] = font;
    return font;
}

GlyphFaces::GlyphFaces(Display *display, XftFont *primary)
    : impl_(new Impl{display, PrimaryKey(primary), {}, {}, {}, {}}), primary_(primary) {
    FcChar8 *family = nullptr;
    if (FcPatternGetString(primary->pattern, FC_FAMILY, 0, &family) == FcResultMatch)
        impl_->family = reinterpret_cast<const char *>(family);
    cell_advance_ = advance_of(display, primary, 'M');
    pixel_size_ = static_cast<int>(impl_->key.facts.pixel_size + 0.5);
    if (pixel_size_ <= 0)
        pixel_size_ = primary->ascent + primary->descent;
}

GlyphFaces::~GlyphFaces() { delete impl_; }

GlyphChoice GlyphFaces::choose(uint32_t cp) {
    auto found = impl_->chosen.find(cp);
    if (found != impl_->chosen.end())
        return found->second;
    Display *display = impl_->display;
    GlyphChoice choice{nullptr, 0, 0, 0};
    if (XftCharExists(display, primary_, cp)) {
        choice.font = primary_;
    } else {
        FallbackBlock &b = impl_->block_for(cp, impl_->key.facts.pixel_size);
        for (int i = 0; b.sorted && i < b.sorted->nfont; ++i) {
            FcCharSet *chars = nullptr;
            if (FcPatternGetCharSet(b.sorted->fonts[i], FC_CHARSET, 0, &chars) != FcResultMatch ||
                !FcCharSetHasChar(chars, cp))
                continue;
            XftFont *font = impl_->open(b, i);
            if (font && XftCharExists(display, font, cp)) {
                choice.font = font;
                break;
            }
        }
    }
    if (choice.font)
        choice = glyph_measure(display, choice.font, cp);
    impl_->chosen.emplace(cp, choice);
    return choice;
}

XftFont *GlyphFaces::at_size(XftFont *face, int pixel_size) {
    auto key = std::make_pair(face, pixel_size);
    auto found = impl_->resized.find(key);
    if (found != impl_->resized.end())
        return found->second;
    FcPattern *p = FcPatternDuplicate(face->pattern);
    FcPatternDel(p, FC_PIXEL_SIZE);
    FcPatternDel(p, FC_SIZE);
    FcPatternAddDouble(p, FC_PIXEL_SIZE, pixel_size);
    XftFont *font = XftFontOpenPattern(impl_->display, p);
    if (!font) {
        FcPatternDestroy(p);
        font = face;
    }
    impl_->resized.emplace(key, font);
    return font;
}

// The toolkit opened the same face again: choices naming the old copy go.
void GlyphFaces::reopened(XftFont *primary) {
    XftFont *old = primary_;
    primary_ = primary;
    impl_->chosen.clear();
    for (auto it = impl_->resized.begin(); it != impl_->resized.end();)
        it = it->first.first == old ? impl_->resized.erase(it) : std::next(it);
}

GlyphFaces &glyph_faces_for(Display *display, XftFont *primary) {
    // A handful of primary fonts (four styles, a few sizes) in a process:
    // a list searched from the last one used.
    static std::vector<std::unique_ptr<GlyphFaces>> all;
    static GlyphFaces *last = nullptr;
    if (last && last->primary_ == primary && last->impl_->display == display &&
        last->impl_->key.matches(primary))
        return *last;
    for (auto &faces : all) {
        if (faces->impl_->display == display && faces->impl_->key.matches(primary)) {
            if (faces->primary_ != primary)
                faces->reopened(primary);
            last = faces.get();
            return *last;
        }
    }
    all.push_back(std::make_unique<GlyphFaces>(display, primary));
    last = all.back().get();
    return *last;
}

GlyphChoice glyph_measure(Display *display, XftFont *font, uint32_t cp) {
    XGlyphInfo info;
    FcChar32 c = cp;
    XftTextExtents32(display, font, &c, 1, &info);
    return GlyphChoice{font, info.xOff, -info.x, info.width};
}

unsigned long glyph_fallback_sorts() { return sorts; }

const char *glyph_block_language(uint32_t cp) {
    static const std::string han = han_language();
    switch (script_of(cp)) {
    case SCRIPT_HANGUL:
        return "ko";
    case SCRIPT_KANA:
        return "ja";
    case SCRIPT_HAN:
        return han.c_str();
    default:
        return "";
    }
}
