#include "ui/plain_view.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cstdlib>

namespace {

const int kInputHeight = 46;
const int kStatusHeight = 26;

}  // namespace

PlainInput::PlainInput(int x, int y, int w, int h) : Fl_Input(x, y, w, h)
{
    maximum_size(4000);
    textfont(FL_COURIER);
    textsize(15);
}

int PlainInput::handle(int event)
{
    if (event != FL_KEYBOARD)
        return Fl_Input::handle(event);
    if (raw_) {
        // Only the typed text is known here; keys without text are dropped.
        const char *typed = Fl::event_text();
        for (int i = 0; i < Fl::event_length(); i++)
            raw_keys.push_back(static_cast<unsigned char>(typed[i]));
        return 1;
    }
    int key = Fl::event_key();
    if (key == FL_Enter || key == FL_KP_Enter) {
        if (enter_handler)
            enter_handler(value());
        return 1;
    }
    if (Fl_Input::handle(event))
        return 1;
    return key == FL_Tab || key == FL_Escape;  // never let them move the focus or close
}

void PlainInput::draw()
{
    Fl_Input::draw();
    if (size() > 0)
        return;
    fl_font(FL_HELVETICA, 13);
    fl_color(FL_INACTIVE_COLOR);
    if (password_)
        fl_draw("Password", x() + 18, y(), w() - 18, h(), FL_ALIGN_LEFT);
    else if (!placeholder_.empty())
        fl_draw(placeholder_.c_str(), x(), y(), w() - 14, h(), FL_ALIGN_RIGHT);
}

void PlainInput::set_password_mode(bool on)
{
    if (on == password_)
        return;
    value("");
    type(on ? FL_SECRET_INPUT : FL_NORMAL_INPUT);
    password_ = on;
    redraw();
}

void PlainInput::set_placeholder(const std::string &text)
{
    placeholder_ = text;
    redraw();
}

void PlainInput::set_raw_key_mode(bool on)
{
    raw_ = on;
    if (!on)
        raw_keys.clear();
}

PlainView::PlainView(int x, int y, int w, int h) : Fl_Group(x, y, w, h)
{
    buffer_ = new Fl_Text_Buffer();
    display_ = new Fl_Text_Display(x, y, w, h - kInputHeight - kStatusHeight);
    display_->buffer(buffer_);
    display_->textfont(FL_COURIER);
    display_->textsize(14);
    input_ = new PlainInput(x, y + h - kInputHeight - kStatusHeight, w, kInputHeight);
    status_ = new Fl_Box(x, y + h - kStatusHeight, w, kStatusHeight);
    status_->box(FL_FLAT_BOX);
    status_->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    status_->labelsize(12);
    end();
    resizable(display_);
    update_status();
}

PlainView::~PlainView()
{
    // The display refers to the buffer until it is gone.
    remove(display_);
    delete display_;
    delete buffer_;
}

void PlainView::place_children()
{
    int th = std::max(0, h() - kInputHeight - kStatusHeight);
    display_->resize(x(), y(), w(), th);
    input_->resize(x(), y() + th, w(), kInputHeight);
    status_->resize(x(), y() + th + kInputHeight, w(), kStatusHeight);
}

void PlainView::resize(int x, int y, int w, int h)
{
    Fl_Widget::resize(x, y, w, h);
    place_children();
    redraw();
    if (resize_hook)
        resize_hook();
}

void PlainView::append_output(const char *bytes, int length)
{
    std::string plain;
    plain.reserve(length);
    for (int i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (parse_) {
        case Parse::Text:
            if (c == 0x1B)
                parse_ = Parse::Escape;
            else if (c == '\n') {
                plain += '\n';
                lines_++;
            } else if (c == 0x07)
                bells_++;
            else if (c == '\t' || c >= 0x20)
                plain += static_cast<char>(c);
            break;  // CR and other controls are dropped
        case Parse::Escape:
            if (c == '[')
                parse_ = Parse::Csi;
            else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X')
                parse_ = Parse::String;
            else
                parse_ = Parse::Text;
            break;
        case Parse::Csi:
            if (c >= 0x40 && c <= 0x7E)
                parse_ = Parse::Text;
            break;
        case Parse::String:
            if (c == 0x07)
                parse_ = Parse::Text;
            else if (c == 0x1B)
                parse_ = Parse::StringEscape;
            break;
        case Parse::StringEscape:
            parse_ = c == '\\' ? Parse::Text : Parse::String;
            break;
        }
    }
    if (plain.empty())
        return;
    buffer_->append(plain.c_str());
    trim_lines();
    follow();
}

// Old lines go in batches so a full view does not move its whole text for
// every chunk of output.
void PlainView::trim_lines()
{
    long slack = std::max(1L, line_limit_ / 10);
    if (lines_ <= line_limit_ + slack)
        return;
    long drop = lines_ - line_limit_;
    int end = buffer_->skip_lines(0, static_cast<int>(drop));
    buffer_->remove(0, end);
    lines_ -= drop;
}

void PlainView::clear_output()
{
    buffer_->text("");
    lines_ = 0;
    parse_ = Parse::Text;
    redraw();
}

void PlainView::follow()
{
    display_->insert_position(buffer_->length());
    display_->show_insert_position();
}

int PlainView::columns() const
{
    fl_font(display_->textfont(), display_->textsize());
    double cell = std::max(1.0, fl_width("MMMMMMMMMM") / 10.0);
    int usable = display_->w() - Fl::scrollbar_size() - 2 * Fl::box_dw(display_->box()) - 6;
    return std::max(1, static_cast<int>(usable / cell));
}

int PlainView::visible_rows() const
{
    fl_font(display_->textfont(), display_->textsize());
    int line = std::max(1, fl_height());
    return std::max(1, (display_->h() - Fl::box_dh(display_->box())) / line);
}

void PlainView::set_line_limit(int lines)
{
    line_limit_ = std::max(1, lines);
    trim_lines();
}

void PlainView::set_font_size(int size)
{
    display_->textsize(size);
    input_->textsize(size + 1);
    redraw();
}

int PlainView::take_bells()
{
    int n = bells_;
    bells_ = 0;
    return n;
}

std::string PlainView::text() const
{
    char *all = buffer_->text();
    std::string copy = all;
    free(all);
    return copy;
}

void PlainView::set_connection(int state, const std::string &id, const std::string &host, int port,
                               bool tls, const std::string &tls_description)
{
    std::string text;
    std::string where = host + "  " + std::to_string(port);
    if (state == 1)
        text = "Connecting to " + where;
    else if (state == 2)
        text = where;
    else if (!id.empty())
        text = "Disconnected from " + host;
    if (state != 0) {
        if (tls) {
            std::string version = tls_description.substr(0, tls_description.find(' '));
            text += "    " + (version.empty() ? std::string("TLS") : version);
        } else if (state == 2) {
            text += "    Unencrypted";
        }
    }
    connection_text_ = text;
    update_status();
}

void PlainView::set_encoding_name(const std::string &name)
{
    encoding_name_ = name;
    update_status();
}

void PlainView::set_message(const std::string &text)
{
    message_ = text;
    update_status();
}

void PlainView::update_status()
{
    std::string text = connection_text_;
    for (const std::string *part : {&message_, &encoding_name_}) {
        if (part->empty())
            continue;
        if (!text.empty())
            text += "    ";
        text += *part;
    }
    status_text_ = text;
    // '@' starts a symbol in FLTK labels.
    std::string label;
    for (char c : text) {
        if (c == '@')
            label += '@';
        label += c;
    }
    status_->copy_label((" " + label).c_str());
    status_->redraw();
}
