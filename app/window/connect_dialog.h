// The connect dialog: the saved servers in a list on the left, the chosen
// one's fields on the right, and buttons to save, delete or connect. Every
// change re-reads profiles.ini first, so what another window saved is kept.
#pragma once

#include "app/store/profiles.h"
#include "app/store/secret_store.h"

#include <FL/Fl_Double_Window.H>

#include <string>

class Fl_Box;
class Fl_Button;
class Fl_Check_Button;
class Fl_Choice;
class Fl_Hold_Browser;
class Fl_Input;

class ConnectDialog : public Fl_Double_Window {
public:
    enum Button { NEW_SERVER, CHOOSE, DELETE, CANCEL, SAVE, CONNECT, BUTTON_COUNT };

    ConnectDialog(ServerStore &store, const std::string &config_folder,
                  const std::string &last_profile);
    // The password it remembers is wiped.
    ~ConnectDialog();

    // What the buttons and the list do.
    void new_server();
    void choose_file();
    void delete_server();
    void save_server();
    void connect();
    void list_picked();

    // The fields as a server, trailing blanks of the host dropped and an
    // empty name made the host; false (the message line says why) when the
    // host is empty or the port is not 1..65535.
    bool read_fields(SavedServer &out);
    void show_server(const SavedServer &server);

    // True once Connect succeeded; the server chosen is then in chosen().
    bool confirmed() const { return confirmed_; }
    const SavedServer &chosen() const { return chosen_; }

    Fl_Hold_Browser *list() const { return list_; }
    Fl_Input *name_field() const { return name_; }
    Fl_Input *host_field() const { return host_; }
    Fl_Input *port_field() const { return port_; }
    Fl_Check_Button *tls_box() const { return tls_; }
    Fl_Choice *charset_choice() const { return charset_; }
    Fl_Input *deffile_field() const { return deffile_; }
    Fl_Input *character_field() const { return character_; }
    Fl_Input *password_field() const { return password_; }
    Fl_Choice *login_choice() const { return login_; }
    Fl_Input *login_line_field() const { return login_line_; }
    // Where a password saved now is kept, as the dialog says below the fields.
    SecretPlace password_place() const { return place_; }
    const char *password_note() const;
    const std::string &message() const { return message_text_; }
    Fl_Button *button(Button which) const { return buttons_[which]; }

    // The dialog run_connect_dialog is waiting on, or null.
    static ConnectDialog *running() { return running_; }

private:
    friend bool run_connect_dialog(ServerStore &, const std::string &, const std::string &,
                                   SavedServer &);
    static void on_widget(Fl_Widget *widget, void *data);

    void fill_list(const std::string &select_name);
    void set_message(const std::string &text);
    // Keeps the Password field's text for the server when it changed (or the
    // server was renamed); false (the message line says why) when it could
    // not be kept.
    bool keep_password(const SavedServer &server);
    std::string list_name() const;

    ServerStore &store_;
    std::string config_folder_;
    bool confirmed_ = false;
    SavedServer chosen_;
    std::string message_text_;

    Fl_Hold_Browser *list_ = nullptr;
    Fl_Input *name_ = nullptr;
    Fl_Input *host_ = nullptr;
    Fl_Input *port_ = nullptr;
    Fl_Check_Button *tls_ = nullptr;
    Fl_Choice *charset_ = nullptr;
    Fl_Input *deffile_ = nullptr;
    Fl_Box *message_ = nullptr;
    Fl_Input *character_ = nullptr;
    Fl_Input *password_ = nullptr;
    Fl_Choice *login_ = nullptr;
    Fl_Input *login_line_ = nullptr;
    Fl_Box *note_ = nullptr;
    SecretPlace place_ = SECRET_PLACE_FILE;
    std::string shown_password_;  // as the field was filled, to see a change
    Fl_Button *buttons_[BUTTON_COUNT] = {};
    static ConnectDialog *running_;
};

// Shows the dialog modally (running the event loop until it closes) with the
// store's servers, the last profile selected. True when the player chose to
// connect; `out` is then the server, already saved.
bool run_connect_dialog(ServerStore &store, const std::string &config_folder,
                        const std::string &last_profile, SavedServer &out);
