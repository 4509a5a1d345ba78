// A plain stand-in for the main window's output view, input line and status
// bar: the core's output as text with terminal control removed, a one-line
// command entry and a one-line status. The shell talks to it through the
// same operations it will use on the full widgets, so it can be swapped out.
#pragma once

#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>

#include <deque>
#include <functional>
#include <string>

class Fl_Box;
class Fl_Text_Buffer;
class Fl_Text_Display;

class PlainInput : public Fl_Input {
public:
    PlainInput(int x, int y, int w, int h);

    int handle(int event) override;
    void draw() override;

    // Clears the text when the mode changes; characters are then masked.
    void set_password_mode(bool on);
    bool password_mode() const { return password_; }
    void set_placeholder(const std::string &text);
    // While on, key presses are queued as bytes instead of edited.
    void set_raw_key_mode(bool on);
    bool raw_key_mode() const { return raw_; }

    std::function<void(const std::string &)> enter_handler;
    std::deque<unsigned char> raw_keys;

private:
    bool password_ = false;
    bool raw_ = false;
    std::string placeholder_;
};

class PlainView : public Fl_Group {
public:
    PlainView(int x, int y, int w, int h);
    ~PlainView() override;

    void resize(int x, int y, int w, int h) override;

    // UTF-8 output that may contain terminal sequences, cut anywhere.
    void append_output(const char *bytes, int length);
    void clear_output();
    void follow();
    // The view's size in character cells.
    int columns() const;
    int visible_rows() const;
    void set_line_limit(int lines);
    // Output text size in points; the input line uses one point more.
    void set_font_size(int size);
    // BEL characters seen since the last call.
    int take_bells();
    std::string text() const;

    void set_connection(int state, const std::string &id, const std::string &host, int port,
                        bool tls, const std::string &tls_description);
    void set_encoding_name(const std::string &name);
    void set_message(const std::string &text);
    const std::string &status_text() const { return status_text_; }

    PlainInput *input() const { return input_; }

    // Runs after every resize, once the children are placed.
    std::function<void()> resize_hook;

private:
    void place_children();
    void update_status();
    void trim_lines();

    enum class Parse { Text, Escape, Csi, String, StringEscape };

    Fl_Text_Buffer *buffer_;
    Fl_Text_Display *display_;
    PlainInput *input_;
    Fl_Box *status_;
    Parse parse_ = Parse::Text;
    long lines_ = 0;
    long line_limit_ = 100000;
    int bells_ = 0;
    std::string connection_text_;
    std::string encoding_name_ = "UTF-8";
    std::string message_;
    std::string status_text_;
};
