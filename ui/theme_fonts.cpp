// Font slots and the system's font families behind them.
#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include "ui/font_families.h"
#include "ui/theme.h"

namespace {

std::string output_family;
std::string interface_family;

// Loading every system font is slow, so the map is built once, on first
// use. The toolkit keeps pointers to the face names it is given, so the map
// (which owns them) must never change afterwards.
struct SystemFonts {
    FamilyMap map;
    Fl_Font scratch_slot = 0;  // first slot past the system fonts
};

const SystemFonts &system_fonts() {
    static const SystemFonts fonts = [] {
        fl_open_display();
        SystemFonts f;
        Fl_Font count = Fl::set_fonts(nullptr);
        std::vector<FontListing> listing;
        for (Fl_Font i = 0; i < count; ++i) {
            int attributes = 0;
            const char *display = Fl::get_font_name(i, &attributes);
            const char *internal = Fl::get_font(i);
            if (display && internal)
                listing.push_back(FontListing{display, internal, attributes});
        }
        f.map = build_family_map(listing);
        f.scratch_slot = count;
        return f;
    }();
    return fonts;
}

const std::array<std::string, 4> *faces_of(const std::string &family) {
    const FamilyMap &map = system_fonts().map;
    auto it = map.find(family);
    return it == map.end() || it->second[0].empty() ? nullptr : &it->second;
}

// Puts a family's four faces in slots first..first+3; a missing style
// falls back to the regular face so no slot keeps a stale family.
void install_faces(Fl_Font first, const std::array<std::string, 4> &faces) {
    for (int style = 0; style < 4; ++style) {
        const std::string &face = faces[style].empty() ? faces[0] : faces[style];
        Fl::set_font(static_cast<Fl_Font>(first + style), face.c_str());
    }
}

}  // namespace

// Part of init_look: slots 0-3, 16 and 17 take the interface family.
void install_interface_family() {
    interface_family = pick_family(system_fonts().map, interface_family_candidates(),
                                   INTERFACE_LAST_RESORT);
    if (const auto *faces = faces_of(interface_family)) {
        Fl::set_font(FONT_SLOT_UI_REGULAR, (*faces)[0].c_str());
        Fl::set_font(FONT_SLOT_UI_BOLD, ((*faces)[1].empty() ? (*faces)[0] : (*faces)[1]).c_str());
        install_faces(FONT_SLOT_UI, *faces);
    } else {
        // set_fonts() filled 16 and 17 with arbitrary system fonts.
        Fl::set_font(FONT_SLOT_UI_REGULAR, FL_HELVETICA);
        Fl::set_font(FONT_SLOT_UI_BOLD, FL_HELVETICA_BOLD);
    }
}

const std::string &interface_family_name() { return interface_family; }

std::string default_output_family() {
    return pick_family(system_fonts().map, output_family_candidates(""), OUTPUT_LAST_RESORT);
}

void set_output_family(const std::string &name) {
    output_family = pick_family(system_fonts().map, output_family_candidates(name),
                                OUTPUT_LAST_RESORT);
    if (const auto *faces = faces_of(output_family))
        install_faces(FONT_SLOT_OUTPUT, *faces);
}

const std::string &output_family_name() { return output_family; }

std::string face_name(const std::string &family, int style) {
    const FamilyMap &map = system_fonts().map;
    auto it = map.find(family);
    if (it == map.end() || style < 0 || style > 3)
        return "";
    return it->second[style];
}

std::vector<std::string> list_family_names(bool monospaced_only) {
    const SystemFonts &fonts = system_fonts();
    std::vector<std::string> names;
    for (const auto &entry : fonts.map) {
        const std::string &regular = entry.second[0];
        if (regular.empty())
            continue;
        if (monospaced_only) {
            Fl::set_font(fonts.scratch_slot, regular.c_str());
            fl_font(fonts.scratch_slot, 14);
            double narrow = fl_width("iiii"), wide = fl_width("WWWW");
            if (!(fl_width("i") > 0 && narrow == wide))
                continue;
        }
        names.push_back(entry.first);
    }
    return names;
}
