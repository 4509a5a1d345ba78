// The colour themes as plain data: names to indices and the tables' entries.
#include "ui/theme_colours.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Only the exact lowercase names "default", "black" and "white" pick indices 0 to 2; other casing,
// unknown names, the empty string and null all fall back to index 0.
TEST(Theme, NamesSelectThemesExactly) {
    struct Row {
        const char *name;
        int index;
    };
    for (Row row : {Row{"default", 0}, Row{"black", 1}, Row{"white", 2}, Row{"Black", 0},
                    Row{"WHITE", 0}, Row{"", 0}, Row{"blue", 0}, Row{nullptr, 0}})
        EXPECT_EQ(theme_index(row.name), row.index) << (row.name ? row.name : "(null)");
    EXPECT_STREQ(theme_name(0), "default");
    EXPECT_STREQ(theme_name(1), "black");
    EXPECT_STREQ(theme_name(2), "white");
    // An index past the last theme, such as 7, reads back as "default".
    EXPECT_STREQ(theme_name(7), "default");
}

// Each row checks one entry of one theme's table, and entry 35 is checked in all three themes.
TEST(Theme, TablesHoldTheThreeThemes) {
    struct Row {
        int theme, entry;
        uint32_t colour;
    };
    for (Row row : {Row{0, 0, 0x141A24}, Row{0, 10, 0xE9B44C}, Row{0, 19, 0xD5DCE6},
                    Row{0, 20, 0x3B4252}, Row{0, 35, 0xF5F7FA}, Row{1, 0, 0x000000},
                    Row{1, 11, 0xE5636B}, Row{1, 28, 0x808080}, Row{1, 35, 0xFFFFFF},
                    Row{2, 5, 0x1F2328}, Row{2, 12, 0x9AA1AC}, Row{2, 23, 0x9A6700},
                    Row{2, 35, 0x111111}})
        EXPECT_EQ(theme_colours(row.theme).colour[row.entry], row.colour)
            << "theme " << row.theme << " entry " << row.entry;
}

}  // namespace
