// The strip along the bottom of the main window: the connection's state and
// transport security on the left, then the player's gauges; on the right
// its text encoding, a clickable "Save output" link, a read-only warning
// and a short message.
// It only shows what the shell tells it.
#pragma once

#include <FL/Fl_Widget.H>

#include <functional>
#include <string>
#include <vector>

class StatusBar : public Fl_Widget {
public:
    enum { DISCONNECTED = 0, CONNECTING = 1, CONNECTED = 2 };

    static constexpr int HEIGHT = 26;

    StatusBar(int x, int y, int w, int h);

    void draw() override;
    int handle(int event) override;

    void set_connection(int state, const std::string &id, const std::string &host, int port,
                        bool tls, const std::string &tls_description);
    void set_encoding_name(const std::string &name);
    void set_message(const std::string &text);
    void set_read_only(bool on);
    // The gauges' texts (UTF-8), shown after the security part.
    void set_gauges(const std::vector<std::string> &texts);
    const std::vector<std::string> &gauges() const { return gauges_; }

    // Runs when the "Save output" link is clicked.
    std::function<void()> save_handler;

    int state() const { return state_; }
    const std::string &message() const { return message_; }
    const std::string &encoding_name() const { return encoding_; }
    bool read_only() const { return read_only_; }
    // What the left part says: the state text, then the security text.
    std::string state_text() const;
    std::string security_text() const;

    // As the last draw left them.
    int link_x() const { return link_x_; }
    int link_width() const { return link_w_; }
    bool link_hovered() const { return hover_; }
    bool message_drawn() const { return message_drawn_; }
    // Gauges drawn (the last of them maybe cut short).
    int gauges_drawn() const { return gauges_drawn_; }

private:
    bool in_link_zone(int px, int py) const;
    void set_hover(bool on);

    int state_ = DISCONNECTED;
    std::string id_;
    std::string host_;
    int port_ = 0;
    bool tls_ = false;
    std::string tls_description_;
    std::string encoding_ = "UTF-8";
    std::string message_;
    bool read_only_ = false;

    int link_x_ = 0;
    int link_w_ = 0;
    bool hover_ = false;
    bool pressed_in_link_ = false;
    bool message_drawn_ = false;
    std::vector<std::string> gauges_;
    int gauges_drawn_ = 0;
};
