#include "ui/input_line.h"

#include "ui/glyph_draw.h"
#include "ui/theme.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>

namespace {

const int kMaximumBytes = 4000;
const int kFocusBarWidth = 3;
const int kPasswordHintLeft = 18;
const int kPlaceholderRight = 14;
const int kIsoLeftTab = 0xfe20;  // what some X servers report for Shift+Tab

void draw_input_line_box(int x, int y, int w, int h, Fl_Color)
{
    fl_color(theme_fl_colour(THEME_TEXT_BG));
    fl_rectf(x, y, w, h);
    fl_color(theme_fl_colour(THEME_BORDER));
    fl_xyline(x, y, x + w - 1);
}

void register_box_once()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    Fl::set_boxtype(INPUT_LINE_BOX, draw_input_line_box, 16, 1, 28, 2);
}

}  // namespace

int keypad_aware_event_key()
{
    int key = Fl::event_key();
    int original = Fl::event_original_key();
    if (original >= FL_KP && original <= FL_KP_Last && key >= 0xff00)
        return original;
    return key;
}

InputLine::InputLine(int x, int y, int w, int h) : Fl_Input(x, y, w, h)
{
    register_box_once();
    box(INPUT_LINE_BOX);
    maximum_size(kMaximumBytes);
    restyle(FONT_SIZE_OUTPUT);
}

void InputLine::restyle(int output_font_size)
{
    color(theme_fl_colour(THEME_TEXT_BG));
    selection_color(theme_fl_colour(THEME_SELECTION));
    textcolor(theme_fl_colour(THEME_TEXT));
    cursor_color(theme_fl_colour(THEME_ACCENT));
    textfont(FONT_SLOT_OUTPUT);
    textsize(output_font_size + 1);
    redraw();
}

void InputLine::draw()
{
    // Always whole: the hint and the focus bar are not part of the text the
    // base class would otherwise update piece by piece.
    clear_damage(FL_DAMAGE_ALL);
    GlyphFallbackScope fallback;  // the text, its cursor and selection alike
    Fl_Input::draw();
    fl_color(theme_fl_colour(Fl::focus() == this ? THEME_ACCENT : THEME_BORDER));
    fl_rectf(x(), y() + 1, kFocusBarWidth, h() - 1);
    if (size() > 0)
        return;
    fl_font(FONT_SLOT_UI_REGULAR, FONT_SIZE_UI);
    fl_color(theme_fl_colour(THEME_DIM_TEXT));
    if (password_)
        fl_draw("Password", x() + kPasswordHintLeft, y(), w() - kPasswordHintLeft, h(), FL_ALIGN_LEFT);
    else if (!placeholder_.empty())
        fl_draw(placeholder_.c_str(), x(), y(), w() - kPlaceholderRight, h(), FL_ALIGN_RIGHT);
}

int InputLine::handle(int event)
{
    if (event == FL_KEYBOARD)
        return handle_key();
    if (event == FL_PASTE)
        return handle_paste();
    int result;
    {
        // Clicks and drags find the character under the pointer by the
        // same widths the text is drawn with.
        GlyphFallbackScope fallback;
        result = Fl_Input::handle(event);
    }
    if (event == FL_FOCUS || event == FL_UNFOCUS)
        redraw();  // the bar at the left shows where the keyboard goes
    return result;
}

int InputLine::handle_key()
{
    int key = keypad_aware_event_key();
    int state = Fl::event_state();
    std::string sequence = key_translator ? key_translator(key, state) : std::string();

    if (raw_) {
        // The core is waiting for a key to bind: nothing is edited.
        if (sequence.empty())
            sequence.assign(Fl::event_text(), static_cast<size_t>(Fl::event_length()));
        raw_keys.insert(raw_keys.end(), sequence.begin(), sequence.end());
        return 1;
    }
    if (menu_shortcut_test && menu_shortcut_test())
        return 0;  // the menu bar gets it as a shortcut
    if (key == FL_Enter || key == FL_KP_Enter) {
        if (enter_handler)
            enter_handler(std::string(value(), static_cast<size_t>(size())));
        return 1;
    }
    if ((state & FL_COMMAND) && key == 'c' && position() == mark() && copy_handler && copy_handler())
        return 1;
    if (!sequence.empty() && key_handler && key_handler(sequence))
        return 1;
    if (key == FL_Tab || key == kIsoLeftTab || key == FL_Escape)
        return 1;  // never move the focus away or close anything
    // A control byte (Ctrl with a letter other than a, c, v, x, y, z) belongs
    // to the key bindings alone: unbound, it does nothing, rather than the
    // toolkit's own meaning (Ctrl+J and Ctrl+M would type a raw line break
    // into the line, Ctrl+I a tab, Ctrl+H would delete).
    if (sequence.size() == 1 && static_cast<unsigned char>(sequence[0]) < 0x20)
        return 1;
    GlyphFallbackScope fallback;
    return Fl_Input::handle(FL_KEYBOARD);
}

int InputLine::handle_paste()
{
    if (raw_)
        return 1;  // the core waits for a key, not for text
    std::string text(Fl::event_text() ? Fl::event_text() : "", static_cast<size_t>(std::max(Fl::event_length(), 0)));
    if (text.find_first_of("\r\n") == std::string::npos || !enter_handler) {
        GlyphFallbackScope fallback;
        return Fl_Input::handle(FL_PASTE);
    }
    // Several lines are entered one by one, as if each were typed and Enter
    // pressed; the text after the last line break stays in the line. The
    // line itself never holds a line break.
    size_t start = 0;
    for (;;) {
        size_t end = text.find_first_of("\r\n", start);
        size_t stop = end == std::string::npos ? text.size() : end;
        {
            // (the text is measured as it is drawn; and a length of 0 would
            // make the toolkit insert up to the string's end)
            GlyphFallbackScope fallback;
            if (stop > start)
                replace(position(), mark(), text.data() + start, static_cast<int>(stop - start));
            else if (position() != mark())
                cut();
        }
        if (end == std::string::npos)
            break;
        enter_handler(std::string(value(), static_cast<size_t>(size())));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            start++;  // CR LF is one break
    }
    return 1;
}

void InputLine::set_password_mode(bool on)
{
    if (on == password_)
        return;
    value("");
    type(on ? FL_SECRET_INPUT : FL_NORMAL_INPUT);
    password_ = on;
    redraw();
}

void InputLine::set_placeholder(const std::string &text)
{
    placeholder_ = text;
    redraw();
}

void InputLine::set_raw_key_mode(bool on)
{
    raw_ = on;
    if (!on)
        raw_keys.clear();
}
