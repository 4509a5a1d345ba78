/*
 * Draws the bottom strip in one pass per redraw. First comes the left part: a state mark and text,
 * then a security label with a padlock for TLS. The right part is laid out from the edge inward,
 * and the gauges and the message go in the space between. The setters only store values and ask
 * for a redraw. draw records where the link landed, and handle hit-tests against those recorded
 * coordinates, so the link responds only after a first draw.
 */
#include "ui/status_bar.h"

#include "ui/theme.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>

namespace {

const char kSaveLink[] = "Save output";
const char kReadOnly[] = "Read-only definitions";

const int kMarkX = 14;       // the state dot, from the left edge
const int kStateTextX = 30;
const int kSecurityGap = 48; // from the left edge plus the state text's width
const int kRightMargin = 14;
const int kRightGap = 22;    // between the items of the right part
const int kLinkSlop = 4;     // the link answers clicks this far beside its text

int text_width(const std::string &text)
{
    // Rounded to whole pixels and measured in the current fl_font, so draw sets the font before
    // anything is measured.
    return text.empty() ? 0 : static_cast<int>(fl_width(text.c_str()) + 0.5);
}

// The TLS description's first word: the protocol, without the cipher suite.
std::string protocol_name(const std::string &description)
{
    if (description.empty())
        return "TLS";
    // Without a space, find gives npos and the whole description is kept.
    return description.substr(0, description.find(' '));
}

// The text, or as much of it as fits in `room` pixels followed by an
// ellipsis (cut between UTF-8 characters); empty when not even a few
// characters fit.
std::string fit_text(const std::string &text, int room)
{
    if (text_width(text) <= room)
        return text;
    static const char ellipsis[] = "\xE2\x80\xA6";
    size_t end = text.size();
    while (end > 0) {
        // Steps back over UTF-8 continuation bytes so the cut never splits a character.
        do
            end--;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
        std::string cut = text.substr(0, end) + ellipsis;
        // Keeping fewer than three bytes counts as not fitting, so a single letter with an
        // ellipsis is never shown.
        if (text_width(cut) <= room)
            return end >= 3 ? cut : std::string();
    }
    return std::string();
}

void draw_padlock(int left, int c)
{
    fl_line_style(FL_SOLID, 2);
    // The shackle is an upper half arc on two short legs; the body is a filled 10 by 7 rectangle
    // just above and below the centre line c.
    fl_arc(left + 1, c - 6, 7, 8, 0, 180);
    fl_line(left + 1, c - 2, left + 1, c);
    fl_line(left + 8, c - 2, left + 8, c);
    fl_line_style(0);
    fl_rectf(left, c - 1, 10, 7);
}

}  // namespace

StatusBar::StatusBar(int x, int y, int w, int h) : Fl_Widget(x, y, w, h)
{
    box(FL_FLAT_BOX);
    clear_visible_focus();
}

std::string StatusBar::state_text() const
{
    switch (state_) {
    case CONNECTING:
        return "Connecting to " + host_ + "  " + std::to_string(port_);
    case CONNECTED:
        return host_ + "  " + std::to_string(port_);
    default:
        return id_.empty() ? std::string() : "Disconnected from " + host_;
    }
}

std::string StatusBar::security_text() const
{
    if (state_ == DISCONNECTED)
        return "";
    if (tls_)
        return protocol_name(tls_description_);
    // A plain connection still being made shows no security text.
    return state_ == CONNECTED ? "Unencrypted" : "";
}

void StatusBar::draw()
{
    fl_push_clip(x(), y(), w(), h());
    fl_color(theme_fl_colour(THEME_WINDOW_BG));
    fl_rectf(x(), y(), w(), h());
    fl_color(theme_fl_colour(THEME_BORDER));
    fl_xyline(x(), y(), x() + w() - 1);

    fl_font(FONT_SLOT_UI_REGULAR, FONT_SIZE_SMALL);
    const int c = y() + h() / 2;
    const int baseline = c - fl_descent() + fl_height() / 2;
    const bool live = state_ != DISCONNECTED;

    fl_color(theme_fl_colour(live ? THEME_ACCENT : THEME_DIM_TEXT));
    if (state_ == CONNECTING) {
        fl_line_style(FL_SOLID, 2);
        fl_arc(x() + kMarkX, c - 3, 8, 8, 0, 360);
        fl_line_style(0);
    } else {
        fl_pie(x() + kMarkX, c - 3, 8, 8, 0, 360);
    }
    int left_end = x() + kMarkX + 8;

    std::string state = state_text();
    if (!state.empty()) {
        fl_color(theme_fl_colour(live ? THEME_TEXT : THEME_DIM_TEXT));
        fl_draw(state.c_str(), x() + kStateTextX, baseline);
        left_end = x() + kStateTextX + text_width(state);
    }

    // Measured from x(), not from the state text's start at kStateTextX, so the gap after the text
    // is 18 pixels; with no state text the security part starts at 48.
    int security_x = x() + text_width(state) + kSecurityGap;
    std::string security = security_text();
    if (live && tls_) {
        fl_color(theme_fl_colour(THEME_ACCENT));
        draw_padlock(security_x, c);
        fl_color(theme_fl_colour(THEME_DIM_TEXT));
        fl_draw(security.c_str(), security_x + 16, baseline);
        left_end = security_x + 16 + text_width(security);
    } else if (!security.empty()) {
        fl_color(theme_fl_colour(THEME_DIM_TEXT));
        fl_draw(security.c_str(), security_x, baseline);
        left_end = security_x + text_width(security);
    }

    // The encoding sits flush to the right margin, the link one gap before it and the read-only
    // warning one gap before that.
    int encoding_x = x() + w() - kRightMargin - text_width(encoding_);
    fl_color(theme_fl_colour(THEME_DIM_TEXT));
    fl_draw(encoding_.c_str(), encoding_x, baseline);

    // Kept for in_link_zone, which tests the pointer against where the link was last drawn.
    link_w_ = text_width(kSaveLink);
    link_x_ = encoding_x - kRightGap - link_w_;
    fl_color(theme_fl_colour(hover_ ? THEME_ACCENT : THEME_DIM_TEXT));
    fl_draw(kSaveLink, link_x_, baseline);
    if (hover_)
        fl_xyline(link_x_, c + 7, link_x_ + link_w_ - 1);

    int right_edge = link_x_;  // the message ends one gap before this
    if (read_only_) {
        int warning_x = link_x_ - kRightGap - text_width(kReadOnly);
        fl_color(theme_fl_colour(THEME_ACCENT));
        fl_draw(kReadOnly, warning_x, baseline);
        right_edge = warning_x;
    }

    // The gauges fill what lies between the left part and the right one, in
    // definition order. When the bar is narrow the last one that starts
    // gets cut with an ellipsis and those after it are left out, so the
    // texts never run into each other or into the right part.
    gauges_drawn_ = 0;
    int gauge_x = left_end + kRightGap;
    int gauge_end = right_edge - kRightGap;
    for (const std::string &text : gauges_) {
        // Empty gauge texts take no room and are not counted as drawn.
        if (text.empty())
            continue;
        int room = gauge_end - gauge_x;
        std::string shown = fit_text(text, room);
        if (shown.empty())
            break;
        fl_color(theme_fl_colour(THEME_TEXT));
        fl_draw(shown.c_str(), gauge_x, baseline);
        gauges_drawn_++;
        left_end = gauge_x + text_width(shown);
        gauge_x = left_end + kRightGap;
        // After a shortened gauge nothing more is drawn.
        if (shown != text)
            break;
    }

    message_drawn_ = false;
    if (!message_.empty()) {
        int message_x = right_edge - kRightGap - text_width(message_);
        // The message is never shortened. If its right-aligned start would fall before the end of
        // the gauges, it is left out and message_drawn_ stays false.
        if (message_x >= left_end) {
            fl_color(theme_fl_colour(THEME_ACCENT));
            fl_draw(message_.c_str(), message_x, baseline);
            message_drawn_ = true;
        }
    }
    fl_pop_clip();
}

bool StatusBar::in_link_zone(int px, int py) const
{
    // Zero before the first draw, so no hover or click counts until the link has been placed.
    if (link_w_ <= 0)
        return false;
    if (py < y() || py >= y() + h() || px < x() || px >= x() + w())
        return false;
    return px >= link_x_ - kLinkSlop && px < link_x_ + link_w_ + kLinkSlop;
}

void StatusBar::set_hover(bool on)
{
    if (on == hover_)
        return;
    hover_ = on;
    // The hand cursor is set on the enclosing window, and only when the widget is in one.
    if (window())
        window()->cursor(on ? FL_CURSOR_HAND : FL_CURSOR_DEFAULT);
    redraw();
}

int StatusBar::handle(int event)
{
    switch (event) {
    case FL_PUSH:
        pressed_in_link_ = in_link_zone(Fl::event_x(), Fl::event_y());
        // A press outside the link is not taken.
        return pressed_in_link_ ? 1 : 0;
    case FL_RELEASE: {
        // The handler runs only when both the press and the release land on the link; dragging off
        // it before releasing cancels the click.
        bool run = pressed_in_link_ && in_link_zone(Fl::event_x(), Fl::event_y());
        pressed_in_link_ = false;
        if (run && save_handler)
            save_handler();
        return 1;
    }
    case FL_ENTER:
    case FL_MOVE:
        set_hover(in_link_zone(Fl::event_x(), Fl::event_y()));
        return 1;  // taking these is what brings further motion events
    case FL_LEAVE:
        set_hover(false);
        return 1;
    default:
        return 0;
    }
}

void StatusBar::set_gauges(const std::vector<std::string> &texts)
{
    // Equal texts cause no redraw.
    if (texts == gauges_)
        return;
    gauges_ = texts;
    redraw();
}

void StatusBar::set_connection(int state, const std::string &id, const std::string &host,
                               int port, bool tls, const std::string &tls_description)
{
    state_ = state;
    id_ = id;
    host_ = host;
    port_ = port;
    tls_ = tls;
    tls_description_ = tls_description;
    redraw();
}

void StatusBar::set_encoding_name(const std::string &name)
{
    encoding_ = name;
    redraw();
}

void StatusBar::set_message(const std::string &text)
{
    message_ = text;
    redraw();
}

void StatusBar::set_read_only(bool on)
{
    read_only_ = on;
    redraw();
}
