/*
 * Builds the Connect dialog from the kLayout table, loads the saved servers into a list and lets
 * the user edit, save, delete or connect to one of them. Widget callbacks go through on_widget,
 * which maps the row's slot number back to a dialog method. show_server fills the fields and
 * read_fields checks them. Save and Connect then keep the password with secret_save before writing
 * the server to the store through servers_change. run_connect_dialog runs a modal loop until the
 * window hides and hands back the server only after Connect has succeeded.
 */
#include "app/window/connect_dialog.h"

#include "app/store/secret_store.h"
#include "ui/theme.h"
#include "ui/widget_style.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Secret_Input.H>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <cstdlib>

// The dialog whose modal loop is running; run_connect_dialog saves and restores the previous
// value, so nested dialogs unwind in order.
ConnectDialog *ConnectDialog::running_ = nullptr;

namespace {

const int kWidth = 620, kHeight = 516;
const double kWaitStep = 0.1;  // see show_trust_dialog: nested loops wait in steps

const char kPortMessage[] = "The port must be a number from 1 to 65535.";
const char kHostMessage[] = "Enter the server's host name or address.";
const char kLoginLineMessage[] = "The login line needs {name} or {password} where they go.";

// What each row of the layout table is.
enum Kind { PANEL, LABEL, LIST, HEADING, FIELD, PORT_FIELD, SECRET_FIELD, CHECK, CHOICE, LOGIN_CHOICE, NOTE, MESSAGE, BUTTON };

// Widgets that the dialog reaches later.
enum Slot {
    // NONE is 0, and these values reach on_widget as the callback's data pointer.
    NONE, SLOT_LIST, SLOT_NAME, SLOT_HOST, SLOT_PORT, SLOT_TLS, SLOT_CHARSET, SLOT_DEFFILE,
    SLOT_MESSAGE, SLOT_NEW, SLOT_CHOOSE, SLOT_DELETE, SLOT_CANCEL, SLOT_SAVE, SLOT_CONNECT,
    SLOT_CHARACTER, SLOT_PASSWORD, SLOT_LOGIN, SLOT_LOGIN_LINE, SLOT_NOTE,
};

// The login forms: the choice's items and their names in profiles.ini.
const char *const kLoginNames[] = {"none", "line", "prompts"};

// The layout: kind, label, x, y, w, h, and the slot it fills.
struct Row {
    Kind kind;
    const char *label;
    int x, y, w, h;
    Slot slot;
};

// Rows are built in this order, which is also the window's child order and so its drawing order;
// the panel comes first so it is drawn behind the list and its label.
const Row kLayout[] = {
    {PANEL, nullptr, 0, 0, 200, 516, NONE},
    {LABEL, "Saved servers", 16, 18, 168, 20, NONE},
    {LIST, nullptr, 10, 42, 180, 416, SLOT_LIST},
    {BUTTON, "New server", 16, 470, 168, 30, SLOT_NEW},
    {HEADING, "Connect to a MUD", 224, 16, 372, 28, NONE},
    {FIELD, "Name", 224, 74, 372, 30, SLOT_NAME},
    {FIELD, "Host", 224, 128, 262, 30, SLOT_HOST},
    {PORT_FIELD, "Port", 500, 128, 96, 30, SLOT_PORT},
    {CHECK, "Encrypt the connection (TLS)", 224, 168, 372, 26, SLOT_TLS},
    {CHOICE, "Text encoding", 224, 222, 150, 30, SLOT_CHARSET},
    {FIELD, "Definitions file (aliases, actions, marks\xE2\x80\xA6)", 224, 276, 276, 30, SLOT_DEFFILE},
    {BUTTON, "Choose\xE2\x80\xA6", 510, 276, 86, 30, SLOT_CHOOSE},
    {FIELD, "Character", 224, 330, 180, 30, SLOT_CHARACTER},
    {SECRET_FIELD, "Password", 416, 330, 180, 30, SLOT_PASSWORD},
    {LOGIN_CHOICE, "Login", 224, 384, 170, 30, SLOT_LOGIN},
    {FIELD, "Login line", 404, 384, 192, 30, SLOT_LOGIN_LINE},
    {NOTE, nullptr, 224, 418, 372, 20, SLOT_NOTE},
    {MESSAGE, nullptr, 224, 440, 372, 20, SLOT_MESSAGE},
    {BUTTON, "Delete", 224, 470, 80, 32, SLOT_DELETE},
    {BUTTON, "Cancel", 306, 470, 90, 32, SLOT_CANCEL},
    {BUTTON, "Save", 402, 470, 90, 32, SLOT_SAVE},
    {BUTTON, "Connect", 498, 470, 98, 32, SLOT_CONNECT},
};

// Only button rows call this, so every slot past the first five is the Connect button.
ConnectDialog::Button button_of(Slot slot)
{
    switch (slot) {
    case SLOT_NEW:
        return ConnectDialog::NEW_SERVER;
    case SLOT_CHOOSE:
        return ConnectDialog::CHOOSE;
    case SLOT_DELETE:
        return ConnectDialog::DELETE;
    case SLOT_CANCEL:
        return ConnectDialog::CANCEL;
    case SLOT_SAVE:
        return ConnectDialog::SAVE;
    default:
        return ConnectDialog::CONNECT;
    }
}

// FL_ALIGN_INSIDE is always added so the label is drawn within the box's own rectangle.
Fl_Box *text_box(const Row &row, int entry, Fl_Font font, int size, Fl_Align align)
{
    Fl_Box *box = new Fl_Box(row.x, row.y, row.w, row.h, row.label);
    style_label(box, font, size, entry, align | FL_ALIGN_INSIDE);
    return box;
}

// Names and paths are one line each in profiles.ini: a line break pasted
// into a field would cut the file's entry in two.
std::string one_line(const char *text)
{
    // A null text from a widget becomes an empty string.
    std::string out = text ? text : "";
    for (char &c : out)
        if (c == '\n' || c == '\r')
            c = ' ';
    return out;
}

// The Port field read as a number the way atoi would, but without
// overflowing: "4000abc" is 4000, "abc" is 0, a huge number stays huge.
long port_number(const char *text) { return std::strtol(text ? text : "", nullptr, 10); }

}  // namespace

ConnectDialog::ConnectDialog(ServerStore &store, const std::string &config_folder,
                             const std::string &last_profile)
    : Fl_Double_Window(kWidth, kHeight, "Connect"), store_(store), config_folder_(config_folder)
{
    color(theme_fl_colour(THEME_WINDOW_BG));
    // Only the list and the buttons get callbacks through made; fields, choices and the check box
    // are read when Save or Connect runs.
    for (const Row &row : kLayout) {
        Fl_Widget *made = nullptr;
        switch (row.kind) {
        case PANEL: {
            Fl_Box *panel = new Fl_Box(row.x, row.y, row.w, row.h);
            panel->box(FL_FLAT_BOX);
            panel->color(theme_fl_colour(THEME_PANEL_BG));
            break;
        }
        case LABEL:
            text_box(row, THEME_DIM_TEXT, FONT_SLOT_UI_REGULAR, FONT_SIZE_UI, FL_ALIGN_LEFT | FL_ALIGN_TOP);
            break;
        case HEADING:
            text_box(row, THEME_TEXT, FONT_SLOT_UI_BOLD, FONT_SIZE_TITLE, FL_ALIGN_LEFT);
            break;
        case MESSAGE:
            // message_ and note_ keep pointers so that set_message and the keyring note can change
            // their labels later.
            message_ = text_box(row, THEME_ALERT, FONT_SLOT_UI_REGULAR, FONT_SIZE_UI,
                                FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_CLIP);
            break;
        case NOTE:
            note_ = text_box(row, THEME_DIM_TEXT, FONT_SLOT_UI_REGULAR, FONT_SIZE_SMALL,
                             FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_CLIP);
            break;
        case LIST: {
            list_ = new Fl_Hold_Browser(row.x, row.y, row.w, row.h);
            list_->box(FL_FLAT_BOX);
            style_list(list_, FONT_SLOT_UI_REGULAR, 14);  // names are shown as they are, "@" and all
            list_->color(theme_fl_colour(THEME_PANEL_BG));  // on the side panel
            // With column_char 0, no character in a server name is taken as a column separator.
            list_->column_char(0);
            made = list_;
            break;
        }
        case FIELD:
        case SECRET_FIELD:
        case PORT_FIELD: {
            // The Port row gets an Fl_Int_Input, which accepts only integer text, and the Password
            // row gets an Fl_Secret_Input, which hides what is typed.
            Fl_Input *field = row.kind == PORT_FIELD     ? new Fl_Int_Input(row.x, row.y, row.w, row.h, row.label)
                              : row.kind == SECRET_FIELD ? new Fl_Secret_Input(row.x, row.y, row.w, row.h, row.label)
                                                         : new Fl_Input(row.x, row.y, row.w, row.h, row.label);
            style_field(field, false);
            // The row's slot decides which member the field fills; any other field slot is the
            // definitions file.
            if (row.slot == SLOT_CHARACTER)
                character_ = field;
            else if (row.slot == SLOT_PASSWORD)
                password_ = field;
            else if (row.slot == SLOT_LOGIN_LINE)
                login_line_ = field;
            else if (row.slot == SLOT_NAME)
                name_ = field;
            else if (row.slot == SLOT_HOST)
                host_ = field;
            else if (row.slot == SLOT_PORT)
                port_ = field;
            else
                deffile_ = field;
            break;
        }
        case CHECK:
            tls_ = new Fl_Check_Button(row.x, row.y, row.w, row.h, row.label);
            style_check_box(tls_);
            break;
        case CHOICE:
            charset_ = new Fl_Choice(row.x, row.y, row.w, row.h, row.label);
            charset_->add("UTF-8");
            charset_->add("Latin-1");
            charset_->value(0);
            style_choice(charset_);
            break;
        case LOGIN_CHOICE:
            login_ = new Fl_Choice(row.x, row.y, row.w, row.h, row.label);
            login_->add("None");
            login_->add("One line");
            login_->add("Name, then password");  // each at the server's prompt
            login_->value(0);
            style_choice(login_);
            break;
        case BUTTON: {
            Fl_Button *b = new Fl_Button(row.x, row.y, row.w, row.h, row.label);
            if (row.slot == SLOT_CONNECT) {
                style_primary_button(b);
                b->shortcut(FL_Enter);
            } else {
                style_button(b);
            }
            if (row.slot == SLOT_DELETE)
                b->labelcolor(theme_fl_colour(THEME_ALERT));
            // Each button is stored at its ConnectDialog::Button index.
            buttons_[button_of(row.slot)] = b;
            made = b;
            break;
        }
        }
        // The slot travels as the callback's data, cast through intptr_t so the integer fits the
        // void pointer.
        if (made)
            made->callback(on_widget, reinterpret_cast<void *>(static_cast<intptr_t>(row.slot)));
    }
    // end() closes the window's group, so no widget made after this is added to the dialog.
    end();

    // where a password goes, asked once: the bus is not asked on every click
    place_ = secret_place(config_folder_);
    note_->copy_label(secret_place_note(place_));
    // servers_load fills store_ before fill_list reads it to show the last profile or the first
    // server.
    servers_load(store_);
    fill_list(last_profile);
    name_->take_focus();
}

const char *ConnectDialog::password_note() const { return note_->label(); }

void ConnectDialog::on_widget(Fl_Widget *widget, void *data)
{
    // window() gives the dialog itself, because every widget was added directly to it.
    ConnectDialog *dialog = static_cast<ConnectDialog *>(widget->window());
    switch (static_cast<Slot>(reinterpret_cast<intptr_t>(data))) {
    case SLOT_LIST:
        dialog->list_picked();
        break;
    case SLOT_NEW:
        dialog->new_server();
        break;
    case SLOT_CHOOSE:
        dialog->choose_file();
        break;
    case SLOT_DELETE:
        dialog->delete_server();
        break;
    case SLOT_CANCEL:
        dialog->hide();
        break;
    case SLOT_SAVE:
        dialog->save_server();
        break;
    case SLOT_CONNECT:
        dialog->connect();
        break;
    default:
        break;
    }
}

void ConnectDialog::set_message(const std::string &text)
{
    message_text_ = text;
    // copy_label gives the box its own copy of the text.
    message_->copy_label(text.c_str());
    message_->redraw();
    redraw();
}

// Refills the list from the store and selects the named server, else the
// first; with no servers the fields show the defaults.
void ConnectDialog::fill_list(const std::string &select_name)
{
    list_->clear();
    // selected is a 1-based browser line, and 0 means no name matched yet.
    int selected = 0;
    for (size_t i = 0; i < store_.servers.size(); i++) {
        list_->add(store_.servers[i].name.c_str());
        // When names repeat, the first match is selected.
        if (!selected && store_.servers[i].name == select_name)
            selected = static_cast<int>(i) + 1;
    }
    // With no servers, a default SavedServer fills the fields and no line is selected.
    if (store_.servers.empty()) {
        show_server(SavedServer());
        return;
    }
    if (!selected)
        selected = 1;
    list_->value(selected);
    show_server(store_.servers[selected - 1]);
}

void ConnectDialog::show_server(const SavedServer &server)
{
    name_->value(server.name.c_str());
    host_->value(server.host.c_str());
    port_->value(std::to_string(server.port).c_str());
    tls_->value(server.tls ? 1 : 0);
    // Any charset other than "Latin-1" shows as UTF-8.
    charset_->value(server.charset == "Latin-1" ? 1 : 0);
    deffile_->value(server.deffile.c_str());
    character_->value(server.character.c_str());
    int login = 0;
    // A login name not found in kLoginNames shows as "none", the first item.
    for (int i = 0; i < 3; i++)
        if (server.login == kLoginNames[i])
            login = i;
    login_->value(login);
    login_line_->value(server.login_line.c_str());
    SecretText password;
    // A server with no name has no stored password to look up, so the field is cleared.
    if (!server.name.empty())
        password = secret_load(config_folder_, server.name);
    password_->value(password.c_str());
    // Remembering the shown text lets keep_password save only when the field was changed.
    shown_password_ = password.c_str();
}

// The remembered password text is zeroed before the string frees it.
ConnectDialog::~ConnectDialog()
{
    if (!shown_password_.empty())
        explicit_bzero(&shown_password_[0], shown_password_.size());
}

bool ConnectDialog::read_fields(SavedServer &out)
{
    SavedServer server;
    server.name = one_line(name_->value());
    server.host = one_line(host_->value());
    // Trailing blanks and tabs are cut from the host; leading ones stay as typed for
    // host_text_usable to judge.
    size_t end = server.host.find_last_not_of(" \t");
    server.host.erase(end == std::string::npos ? 0 : end + 1);
    // Example: "4000abc" gives 4000, and "70000" gives 70000, which the range check below refuses.
    long port = port_number(port_->value());
    server.tls = tls_->value() != 0;
    server.charset = charset_->value() == 1 ? "Latin-1" : "UTF-8";
    server.deffile = one_line(deffile_->value());
    server.character = one_line(character_->value());
    // An index outside 0 to 2, such as the -1 of a choice with nothing picked, falls back to
    // "none".
    server.login = kLoginNames[login_->value() >= 0 && login_->value() < 3 ? login_->value() : 0];
    server.login_line = one_line(login_line_->value());
    // A host that is not a name or address (a blank inside, ";", braces)
    // gets the same answer as none: it could not be connected to as typed.
    if (server.host.empty() || !host_text_usable(server.host)) {
        set_message(kHostMessage);
        return false;
    }
    if (port < 1 || port > 65535) {
        set_message(kPortMessage);
        return false;
    }
    server.port = static_cast<int>(port);
    // Example: the login "line" with the text "connect foo" is refused, while "connect {name}
    // {password}" passes; either placeholder alone is enough.
    if (server.login == "line" && server.login_line.find("{password}") == std::string::npos &&
        server.login_line.find("{name}") == std::string::npos) {
        set_message(kLoginLineMessage);
        return false;
    }
    // A blank name takes the host, so every saved server has a name to list and to key its
    // password by.
    if (server.name.empty())
        server.name = server.host;
    set_message("");
    // out is assigned only after every check passes, so a refused form leaves the caller's server
    // untouched.
    out = server;
    return true;
}

void ConnectDialog::list_picked()
{
    int line = list_->value();
    // A click below the last line leaves value() at 0, which this check ignores.
    if (line < 1 || line > static_cast<int>(store_.servers.size()))
        return;
    show_server(store_.servers[line - 1]);
    set_message("");
    // A double click on a line both shows that server and connects to it.
    if (Fl::event_clicks() > 0 && (Fl::event() == FL_PUSH || Fl::event() == FL_RELEASE)) {
        Fl::event_clicks(0);  // a third click is not a second double click
        connect();
    }
}

void ConnectDialog::new_server()
{
    // Deselecting makes list_name empty, so the next save treats the server as one the list does
    // not hold and keeps its password.
    list_->deselect();
    show_server(SavedServer());
    set_message("");
    name_->take_focus();
}

void ConnectDialog::choose_file()
{
    // A save-style chooser allows naming a file that does not exist yet.
    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
    chooser.title("Choose a definitions file");
    chooser.filter("wendle definitions\t*.{wdl,txt}\nAll files\t*");
    chooser.directory(config_folder_.c_str());
    // show() returns 0 only when a file was picked; a cancel or an error leaves the field
    // unchanged.
    if (chooser.show() == 0 && chooser.filename() && *chooser.filename())
        deffile_->value(chooser.filename());
}

bool ConnectDialog::keep_password(const SavedServer &server)
{
    std::string password = one_line(password_->value());
    bool ok = true;
    // The password is saved when its text changed or when the name differs from the selected line,
    // as after a rename or for a new server, since the stored password is keyed by name.
    if (password != shown_password_ || server.name != one_line(list_name().c_str())) {
        std::string error;
        ok = secret_save(config_folder_, server.name, password, error);
        if (!ok)
            set_message("The password was not kept: " + error);
        else
            shown_password_ = password;
    }
    // The local copy is zeroed before the string frees it.
    std::fill(password.begin(), password.end(), '\0');
    return ok;
}

std::string ConnectDialog::list_name() const
{
    int line = list_->value();
    return line >= 1 && line <= static_cast<int>(store_.servers.size()) ? store_.servers[line - 1].name : "";
}

void ConnectDialog::delete_server()
{
    std::string name = one_line(name_->value());
    std::string ignored;
    // The password is forgotten first, with any error ignored; the name comes from the Name field,
    // not from the selected line.
    secret_save(config_folder_, name, "", ignored);
    servers_change(store_, [&name](ServerStore &store) { servers_remove(store, name); });
    // Refilling with an empty name selects the first remaining server, or shows the defaults if
    // none remain.
    fill_list("");
    set_message("");
}

void ConnectDialog::save_server()
{
    SavedServer server;
    if (!read_fields(server))
        return;
    // A password that could not be kept stops the save, which leaves the store as it was and the
    // message shown.
    if (!keep_password(server))
        return;
    servers_change(store_, [&server](ServerStore &store) { servers_put(store, server); });
    // The list is rebuilt with the saved server selected by name.
    fill_list(server.name);
}

void ConnectDialog::connect()
{
    SavedServer server;
    if (!read_fields(server))
        return;
    if (!keep_password(server))
        return;
    servers_change(store_, [&server](ServerStore &store) { servers_put(store, server); });
    chosen_ = server;
    // chosen_ and confirmed_ are set before hide(), because hiding ends the loop in
    // run_connect_dialog, which reads them next.
    confirmed_ = true;
    hide();
}

bool run_connect_dialog(ServerStore &store, const std::string &config_folder,
                        const std::string &last_profile, SavedServer &out)
{
    ConnectDialog dialog(store, config_folder, last_profile);
    // running_ is saved so that a dialog opened while another runs restores it afterwards.
    ConnectDialog *outer = ConnectDialog::running_;
    ConnectDialog::running_ = &dialog;
    // set_modal keeps events away from other windows while the loop below runs.
    dialog.set_modal();
    dialog.show();
    // Fl::wait returns at least every kWaitStep seconds so that shown() is checked again; the loop
    // ends when Cancel, Connect or closing the window hides the dialog.
    while (dialog.shown())
        Fl::wait(kWaitStep);
    ConnectDialog::running_ = outer;
    if (!dialog.confirmed())
        return false;
    out = dialog.chosen();
    return true;
}
