/*
 * Runs a window for one kind of definition. Its list shows rows fetched through export_rows_,
 * filtered by matching the search text against each row's command, and the editor below sends its
 * text through apply_ and then saves through save_. After each action the rows are exported again
 * and the list is rebuilt, with the selection restored by name. apply compares the rows exported
 * before and after a command to name what it added or changed, and it turns a new name typed over
 * a selected row into a rename. The kind, clamped to the range of the table, picks the title, the
 * help text, the template, the delete command and which buttons exist.
 */
#include "ui/manager.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ui/key_capture.h"
#include "ui/manager_rows.h"
#include "ui/theme.h"
#include "ui/widget_style.h"

namespace {

// What differs between the kinds: name, help text, the New template, the
// command that deletes a definition by name, and whether it can be
// switched on and off.
struct KindRow {
    const char *name;
    const char *help;
    const char *template_text;
    // Only the pair %s is replaced, by the escaped name; any other % is copied unchanged.
    const char *delete_format;
    // Set only for Actions and Prompts, the two kinds toggle_selected builds commands for.
    bool on_off;
};

// Kinds are numbered from 1 in this order. The code tests some of them by number: 1 Aliases, 2
// Actions, 3 Marks, 4 Key bindings.
const KindRow kKinds[] = {
    {"Aliases", "Short names for longer commands. $1 \xE2\x80\xA6 $9 are the words typed after the alias, $0 is all of them.",
     "#alias name=command $1", "#alias %s=", false},
    {"Actions",
     "Commands that run when a line from the MUD matches; the line stays on screen unless the commands start "
     "with #gag. & matches any text, $ one word, /.../ is a regular expression ($1 = first group). Several "
     "commands go in { }.",
     "#act name: pattern & = commands $1", "#act delete %s", true},
    {"Marks",
     "Highlight text from the MUD, e.g. bold yellow on blue. Start the text with % for a regular expression: "
     "%\\bup\\b marks \"up\" only as a whole word.",
     "#mark text=bold yellow", "#mark %s=", false},
    {"Key bindings", "Keys that run a command or an editing function. Use Record key to capture the key's sequence.",
     "#bind name ^[[15~=command", "#bind %s=", false},
    {"Variables", "@name holds a number, $name holds text. Use them in commands and expressions like #print (@hp * 2).",
     "#var $name = text", "#var %s =", false},
    {"Timers",
     "Commands that run once after a delay (#in, in milliseconds) or at a time of day (#at). A delay of 0 "
     "deletes a timer.",
     "#in label (1000) command", "#in %s (0)", false},
    {"Prompts", "Patterns that recognize the MUD's prompt line.", "#prompt %label ^HP:=#isprompt", "#prompt <%s", true},
    {"Substitutions",
     "Show text from the MUD differently: every match is replaced on screen. /.../ is a regular expression, $1 "
     "its first group.",
     "#sub old text = new text", "#sub delete %s", false},
    {"GMCP handlers",
     "Commands that run when the server sends GMCP data of a package or of one below it (Char also for "
     "Char.Vitals). $0 is the package, $1 the data as JSON; the values are in variables like $gmcp_Char_Vitals_hp.",
     "#gmcp Char.Vitals = #print HP $gmcp_Char_Vitals_hp", "#gmcp %s=", false},
    {"MSDP handlers",
     "Commands that run when the server sends an MSDP variable. $0 is its name, $1 its value as JSON; the "
     "values are in variables like $msdp_HEALTH.",
     "#msdp HEALTH = #print HP $msdp_HEALTH", "#msdp %s=", false},
    {"Status gauges",
     "Texts in the status bar, after the connection; their variables are filled in whenever they change.",
     "#gauge hp = HP @gmcp_Char_Vitals_hp/@gmcp_Char_Vitals_maxhp", "#gauge -%s", false},
};

const int kKindCount = static_cast<int>(sizeof kKinds / sizeof kKinds[0]);
// A kind of 0 or less gives the first row, and one past the end gives the last.
const KindRow &kind_row(int kind) { return kKinds[std::max(1, std::min(kind, kKindCount)) - 1]; }

const int kWidth = 720, kHeight = 560;
const int kMinWidth = 520, kMinHeight = 420;
const size_t kDeleteCommandMax = 1023;

const char kEmptyList[] = "Nothing here yet. Write a definition below and press Apply.";
const char kNoMatch[] = "Nothing matches the search. Press Esc in the search box to show all.";
const char kRecordPrompt[] = "Press the key you want to bind.";

// What each widget's callback is told it is.
enum Role { ROLE_SEARCH, ROLE_LIST, ROLE_NEW, ROLE_DELETE, ROLE_TOGGLE, ROLE_RECORD, ROLE_CLOSE, ROLE_APPLY };

// The text labels, top to bottom; their texts depend on the kind.
const Fl_Align kTopLeftWrapped = FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP;
const LabelRow kTitle = {nullptr, 24, 16, 672, 28, FONT_SLOT_UI_BOLD, FONT_SIZE_TITLE, THEME_TEXT, FL_ALIGN_LEFT | FL_ALIGN_INSIDE};
const LabelRow kHelp = {nullptr, 24, 48, 672, 40, FONT_SLOT_UI_REGULAR, FONT_SIZE_UI, THEME_DIM_TEXT, kTopLeftWrapped};
const LabelRow kCount = {nullptr, 414, 98, 282, 20, FONT_SLOT_UI_REGULAR, FONT_SIZE_UI, THEME_DIM_TEXT, kTopLeftWrapped};
const LabelRow kStatus = {nullptr, 24, 480, 672, 22, FONT_SLOT_UI_REGULAR, FONT_SIZE_UI, THEME_DIM_TEXT, kTopLeftWrapped};

// The buttons along the bottom, left to right; `only_kind` 0 means every
// kind, -1 the kinds that switch on and off. Buttons keep their size when
// the window grows; the right-hand ones stay at the right edge.
struct ButtonRow {
    const char *label;
    int x, w;
    Role role;
    int only_kind;
    bool right;
};
const int kButtonY = 504, kButtonH = 32;
// Turn off and Record key share x 190, but never appear together: the first exists only for kinds
// that switch on and off, the second only for kind 4.
const ButtonRow kButtons[] = {
    {"New", 24, 70, ROLE_NEW, 0, false},
    {"Delete", 102, 80, ROLE_DELETE, 0, false},
    {"Turn off", 190, 90, ROLE_TOGGLE, -1, false},
    {"Record key\xE2\x80\xA6", 190, 110, ROLE_RECORD, 4, false},
    {"Close", 498, 80, ROLE_CLOSE, 0, true},
    {"Apply", 586, 110, ROLE_APPLY, 0, true},
};

// Carries the role through the callback's void pointer; on_widget casts it back.
void *role_data(Role role) { return reinterpret_cast<void *>(static_cast<intptr_t>(role)); }

std::string lower_bytes(const std::string &text)
{
    std::string out = text;
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Only the text is folded here, so the needle must already be lower-case. An empty needle matches
// every row.
bool contains_folded(const std::string &text, const std::string &folded_needle)
{
    return folded_needle.empty() || lower_bytes(text).find(folded_needle) != std::string::npos;
}

// The last finished line of what the core printed, without its line end.
// Text after the last line feed is left out: it is the prompt, drawn again
// after the messages, and never one of the core's messages, which all end
// their lines.
std::string last_line(const std::string &output)
{
    // Take the output ok, CR LF, Done., CR LF and then a prompt. feed is the last line feed and
    // end is the period of Done.; start is the byte after the first line feed, so the result is
    // Done. Output with no line feed, or with only line ends before the last one, gives an empty
    // string.
    size_t feed = output.rfind('\n');
    if (feed == std::string::npos)
        return std::string();
    size_t end = output.find_last_not_of("\r\n", feed);
    if (end == std::string::npos)
        return std::string();
    size_t start = output.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return output.substr(start, end + 1 - start);
}

// The result is cut to kDeleteCommandMax bytes, which can cut through a very long name.
std::string format_with_name(const char *format, const std::string &name)
{
    std::string out;
    for (const char *p = format; *p; p++) {
        if (p[0] == '%' && p[1] == 's') {
            out += name;
            p++;
        } else {
            out += *p;
        }
    }
    if (out.size() > kDeleteCommandMax)
        out.resize(kDeleteCommandMax);
    return out;
}

// The delete (or rename) command for a row. Alias names and the texts of
// plain marks are read back with escapes removed, so their = ; ( ) { } and
// quotes are escaped here: deleting the alias a=b must not define "a".
std::string delete_command(int kind, const std::string &name)
{
    // Kind 1, and kind 3 when the text does not start with % or ^%, get a backslash before each
    // listed character. The c test matters because strchr finds a NUL as the string's own end.
    bool escaped = kind == 1 || (kind == 3 && name.compare(0, 1, "%") != 0 && name.compare(0, 2, "^%") != 0);
    std::string shown = name;
    if (escaped) {
        shown.clear();
        for (char c : name) {
            if (c && std::strchr("{}();\"=", c))
                shown += '\\';
            shown += c;
        }
    }
    return format_with_name(kind_row(kind).delete_format, shown);
}

}  // namespace

// ---- SearchInput -----------------------------------------------------------

SearchInput::SearchInput(int x, int y, int w, int h, const char *label) : Fl_Input(x, y, w, h, label) {}

// Escape with text in the box clears it and runs the callback, so the list shows every row again.
// Escape in an empty box goes on to Fl_Input. Enter and Down are consumed even when no key_handler
// is set.
int SearchInput::handle(int event)
{
    if (event == FL_KEYBOARD) {
        int key = Fl::event_key();
        if (key == FL_Escape && size() > 0) {
            value("");
            do_callback();
            return 1;
        }
        if (key == FL_Enter || key == FL_KP_Enter || key == FL_Down) {
            if (key_handler)
                key_handler();
            return 1;
        }
    }
    return Fl_Input::handle(event);
}

// ---- DefEditor -------------------------------------------------------------

DefEditor::DefEditor(int x, int y, int w, int h, const char *label)
    : Fl_Text_Editor(x, y, w, h, label), buffer_(new Fl_Text_Buffer(1024))
{
    buffer(buffer_);
    wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
}

DefEditor::~DefEditor()
{
    // Detached first, so the display keeps no pointer to the buffer deleted next.
    buffer(static_cast<Fl_Text_Buffer *>(nullptr));
    delete buffer_;
}

int DefEditor::handle(int event)
{
    // Plain Enter applies the definition, and Shift+Enter inserts a line break through the
    // editor's own binding; apply later turns line breaks into spaces.
    if (event == FL_KEYBOARD && (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
        if (Fl::event_state(FL_SHIFT))
            return kf_enter(0, this);
        if (apply_handler)
            apply_handler();
        return 1;
    }
    return Fl_Text_Editor::handle(event);
}

std::string DefEditor::text() const
{
    // Fl_Text_Buffer::text returns a malloc'd copy, freed here once it is copied into the string.
    char *raw = buffer_->text();
    std::string out = raw ? raw : "";
    free(raw);
    return out;
}

void DefEditor::set_text(const std::string &text, bool cursor_at_end)
{
    buffer_->text(text.c_str());
    // A template gets the cursor at its end, to be finished. An existing definition opens at its
    // start, scrolled to the top.
    int at = cursor_at_end ? buffer_->length() : 0;
    insert_position(at);
    if (!cursor_at_end)
        scroll(0, 0);
    show_insert_position();
}

// ---- Manager ---------------------------------------------------------------

Manager::Manager(int kind, ExportFunction export_rows, ApplyFunction apply, SaveFunction save)
    : Fl_Double_Window(kWidth, kHeight, kind_row(kind).name),
      kind_(std::max(1, std::min(kind, kKindCount))),
      export_rows_(std::move(export_rows)),
      apply_(std::move(apply)),
      save_(std::move(save))
{
    const KindRow &k = kind_row(kind_);
    color(theme_fl_colour(THEME_WINDOW_BG));

    add_label(kTitle, k.name);
    Fl_Box *help = add_label(kHelp, k.help);
    // A description longer than its row pushes the search row and the top
    // of the list down, so that nothing covers its last line.
    fl_font(kHelp.font, kHelp.size);
    // fl_measure wraps the label at kHelp.w and reports the height it needs. If it needs 58, below
    // is 18: search moves to y 112 and the list to 148 with height 206. The list still ends at
    // 354, so the editor at 376 stays where it is.
    int help_w = kHelp.w, help_h = 0;
    fl_measure(help->label(), help_w, help_h, 0);
    int below = std::max(0, help_h - kHelp.h);
    help->size(kHelp.w, kHelp.h + below);

    search_ = new SearchInput(84, 94 + below, 320, 28, "Search");
    style_field(search_, false);
    search_->box(FL_DOWN_BOX);
    search_->textsize(14);
    search_->align(FL_ALIGN_LEFT);
    search_->when(FL_WHEN_CHANGED);
    search_->callback(on_widget, role_data(ROLE_SEARCH));
    search_->key_handler = [this] { search_key(); };

    count_box_ = add_label(kCount, nullptr);
    count_box_->position(kCount.x, kCount.y + below);

    list_ = new Fl_Hold_Browser(24, 130 + below, 672, 224 - below);
    list_->box(FL_DOWN_BOX);
    style_list(list_, FONT_SLOT_OUTPUT, 13);
    list_->column_char('\t');
    static const int columns[] = {180, 0};
    list_->column_widths(columns);
    list_->when(FL_WHEN_CHANGED);
    list_->callback(on_widget, role_data(ROLE_LIST));

    // This sets the scrollbar width for every FLTK widget in the program, not only for this
    // window.
    Fl::scrollbar_size(12);
    editor_ = new DefEditor(24, 376, 672, 100, "Definition");
    style_editor(editor_);
    editor_->apply_handler = [this] { this->apply(); };

    status_box_ = add_label(kStatus, nullptr);

    // A button not meant for this kind is never created. button_rows_ keeps each created button's
    // index in kButtons, so resize can find its layout.
    for (const ButtonRow &row : kButtons) {
        if (row.only_kind == -1 && !k.on_off)
            continue;
        if (row.only_kind > 0 && row.only_kind != kind_)
            continue;
        Fl_Button *button = new Fl_Button(row.x, kButtonY, row.w, kButtonH, row.label);
        if (row.role == ROLE_APPLY) {
            style_primary_button(button);
            button->shortcut(FL_Enter);
        } else {
            style_button(button);
        }
        if (row.role == ROLE_DELETE)
            button->labelcolor(theme_fl_colour(THEME_ALERT));
        button->labelsize(13);
        button->callback(on_widget, role_data(row.role));
        if (row.role == ROLE_TOGGLE)
            toggle_ = button;
        buttons_.push_back(button);
        button_rows_.push_back(static_cast<int>(&row - kButtons));
    }
    end();
    resizable(list_);
    size_range(kMinWidth, kMinHeight);
}

// After FLTK scales the children around the resizable list, each button gets back its own size.
// Every button moves down by the height gained, and right-hand ones also move right by the width
// gained, so at 800 by 600 Apply sits at x 666, y 544.
void Manager::resize(int x, int y, int w, int h)
{
    Fl_Double_Window::resize(x, y, w, h);
    for (size_t i = 0; i < buttons_.size(); i++) {
        const ButtonRow &row = kButtons[button_rows_[i]];
        int bx = row.right ? row.x + (w - kWidth) : row.x;
        buttons_[i]->resize(bx, kButtonY + (h - kHeight), row.w, kButtonH);
    }
}

void Manager::on_widget(Fl_Widget *widget, void *data)
{
    // Each widget is a direct child of the window, so window() is this Manager.
    Manager *self = static_cast<Manager *>(widget->window());
    switch (static_cast<Role>(reinterpret_cast<intptr_t>(data))) {
    case ROLE_SEARCH:
        self->refresh_rows();
        break;
    case ROLE_LIST:
        self->load_line(self->list_->value());
        break;
    case ROLE_NEW:
        self->new_definition();
        break;
    case ROLE_DELETE:
        self->delete_selected();
        break;
    case ROLE_TOGGLE:
        self->toggle_selected();
        break;
    case ROLE_RECORD:
        self->record_key();
        break;
    case ROLE_CLOSE:
        self->hide();
        break;
    case ROLE_APPLY:
        self->apply();
        break;
    }
}

// The name is copied before refresh, because refresh replaces rows_, which row points into.
void Manager::refresh_rows()
{
    const DefRow *row = selected_row();
    std::string keep = row ? row->name : std::string();
    refresh(row ? &keep : nullptr);
}

// Rebuilds only when a name was added or changed or the number of rows differs, so an unchanged
// list is not cleared and refilled.
void Manager::refresh_if_changed()
{
    TimedRows listed;
    listed.rows = rows_;
    listed.began_ms = rows_began_ms_;
    listed.ended_ms = rows_ended_ms_;
    TimedRows now = export_timed(export_rows_);
    std::vector<std::string> added, changed;
    compare_rows(kind_, listed, now, added, changed);
    if (!added.empty() || !changed.empty() || now.rows.size() != listed.rows.size())
        refresh_rows();
}

void Manager::show_manager()
{
    refresh_rows();
    show();
    editor_->take_focus();
}

void Manager::focus_search()
{
    show();
    search_->take_focus();
    search_->position(search_->size(), 0);
}

void Manager::set_search(const std::string &text)
{
    search_->value(text.c_str());
    search_->do_callback();
}

void Manager::select_row(int line)
{
    // List lines are 1-based; a line out of range is ignored.
    if (line < 1 || line > list_->size())
        return;
    list_->select(line);
    if (!list_->displayed(line))
        list_->middleline(line);
    load_line(line);
}

void Manager::set_editor_text(const std::string &text) { editor_->set_text(text, true); }

int Manager::line_count() const { return list_->size(); }

std::string Manager::line_text(int line) const
{
    const char *text = line >= 1 && line <= list_->size() ? list_->text(line) : nullptr;
    return text ? text : "";
}

int Manager::selected_line() const { return list_->value(); }
std::string Manager::search_text() const { return search_->value(); }
std::string Manager::editor_text() const { return editor_->text(); }

// Lines past shown_ hold the empty or no-match message and have no row. The pointer goes into
// rows_ and stops being valid at the next refresh.
const DefRow *Manager::selected_row() const
{
    int line = list_->value();
    if (line < 1 || static_cast<size_t>(line) > shown_.size())
        return nullptr;
    return &rows_[shown_[line - 1]];
}

void Manager::set_status(const std::string &text)
{
    status_ = text;
    status_box_->copy_label(label_text(text).c_str());
    redraw();
}

void Manager::relabel_toggle()
{
    if (!toggle_)
        return;
    const DefRow *row = selected_row();
    toggle_->label(row && !row->enabled ? "Turn on" : "Turn off");
    toggle_->redraw();
}

// The top line is kept and then clamped to the new length, so the view does not jump to the start
// on every rebuild. Clearing the list drops its selection, and only keep_name, matched against the
// shown rows, brings one back; a name now filtered out stays unselected.
void Manager::refresh(const std::string *keep_name)
{
    int top = list_->topline();
    TimedRows fresh = export_timed(export_rows_);
    rows_ = std::move(fresh.rows);
    rows_began_ms_ = fresh.began_ms;
    rows_ended_ms_ = fresh.ended_ms;
    std::string filter = lower_bytes(search_->value());

    list_->clear();
    shown_.clear();
    for (size_t i = 0; i < rows_.size(); i++) {
        const DefRow &row = rows_[i];
        if (!contains_folded(row.command, filter))
            continue;
        // The filter tests the command only, not the name. A line shows the name, a TAB and the
        // command, with (off) before the name of a disabled row.
        std::string name = row.name, command = row.command;
        std::replace(name.begin(), name.end(), '\t', ' ');  // a TAB would start the next column
        std::replace(command.begin(), command.end(), '\t', ' ');
        list_->add(((row.enabled ? "" : "(off) ") + name + "\t" + command).c_str());
        shown_.push_back(i);
    }
    // The placeholder line has no entry in shown_, which is how load_line and selected_row tell it
    // apart.
    if (rows_.empty())
        list_->add(kEmptyList);
    else if (shown_.empty())
        list_->add(kNoMatch);

    char count[96];
    // For example, a filter that matches 3 of 12 rows gives 3 of 12 match.
    if (filter.empty())
        std::snprintf(count, sizeof count, "%zu in all", rows_.size());
    else
        std::snprintf(count, sizeof count, "%zu of %zu match", shown_.size(), rows_.size());
    count_ = count;
    count_box_->copy_label(count_.c_str());

    list_->topline(std::max(1, std::min(top, list_->size())));
    if (keep_name) {
        for (size_t line = 1; line <= shown_.size(); line++) {
            if (rows_[shown_[line - 1]].name != *keep_name)
                continue;
            list_->select(static_cast<int>(line));
            if (!list_->displayed(static_cast<int>(line)))
                list_->middleline(static_cast<int>(line));
            break;
        }
    }
    relabel_toggle();
    redraw();
}

void Manager::load_line(int line)
{
    if (line < 1 || static_cast<size_t>(line) > shown_.size())
        return;  // the line that says the list is empty
    editor_->set_text(rows_[shown_[line - 1]].command, false);
    set_status("");
    relabel_toggle();
}

void Manager::search_key()
{
    // Keeps the current selection, or takes the first line if there is none, then loads that line
    // and moves focus to the list.
    if (shown_.empty())
        return;
    int line = list_->value();
    if (line < 1 || static_cast<size_t>(line) > shown_.size())
        line = 1;
    list_->select(line);
    load_line(line);
    list_->take_focus();
}

void Manager::new_definition()
{
    // Deselecting matters: with a row selected, apply would treat a new name as a rename and
    // delete that row.
    list_->deselect();
    editor_->set_text(kind_row(kind_).template_text, true);
    editor_->take_focus();
    set_status("");
    relabel_toggle();
}

std::string Manager::run_for_status(const std::string &commands)
{
    return last_line(apply_ ? apply_(commands) : std::string());
}

// From what the save answered, not from the output: timers and the prompt
// may print after it.
std::string Manager::save_status()
{
    std::string reason = save_ ? save_() : std::string("nothing saves these definitions.");
    if (reason.empty())
        return "Saved.";
    if (reason.find("open in another window") != std::string::npos)
        return "Not saved: the file is open in another Brackle window.";
    return "Not saved: " + reason;
}

void Manager::delete_selected()
{
    const DefRow *row = selected_row();
    if (!row)
        return;
    // The command is built from the name before anything runs. The rebuilt list has no selection,
    // since the row is gone.
    std::string command = delete_command(kind_, row->name);
    editor_->set_text("", false);
    if (apply_)
        apply_(command);
    set_status("Deleted.  " + save_status());
    refresh(nullptr);
}

void Manager::toggle_selected()
{
    const DefRow *row = selected_row();
    if (!row || !kind_row(kind_).on_off)
        return;
    std::string name = row->name;
    bool turning_off = row->enabled;
    // Kind 2 uses #act on or off, and the other on_off kind uses #prompt with + or -. turning_off
    // and name are copied first, because refresh replaces rows_.
    std::string command = kind_ == 2 ? std::string("#act ") + (turning_off ? "off " : "on ") + name
                                     : std::string("#prompt ") + (turning_off ? "-" : "+") + name;
    if (apply_)
        apply_(command);
    set_status(std::string(turning_off ? "Turned off." : "Turned on.") + "  " + save_status());
    refresh(&name);
}

void Manager::record_key()
{
    CapturedKey key = capture_key(kRecordPrompt);
    // An empty sequence means no key was captured, and the editor keeps its text.
    if (key.sequence.empty())
        return;
    editor_->set_text("#bind " + key.name + " " + printable_sequence(key.sequence) + "=", true);
    editor_->take_focus();
}

void Manager::apply()
{
    std::string text = editor_->text();
    // Line breaks become spaces, so the core gets one line; text made only of spaces is not empty
    // and is still sent.
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    if (text.empty())
        return;

    const DefRow *selected = selected_row();
    bool had_selection = selected != nullptr;
    // Copied by value, because running the command and refreshing replace rows_.
    DefRow old = had_selection ? *selected : DefRow();

    // Exported before and after the command, so compare_rows can name what the command added and
    // what it changed.
    TimedRows before = export_timed(export_rows_);
    std::string message = run_for_status(text);
    TimedRows after = export_timed(export_rows_);
    std::vector<std::string> added, changed;
    compare_rows(kind_, before, after, added, changed);
    auto find_name = [](const TimedRows &rows, const std::string &name) -> const DefRow * {
        for (const DefRow &row : rows.rows)
            if (row.name == name)
                return &row;
        return nullptr;
    };

    std::string target = !added.empty() ? added.front() : !changed.empty() ? changed.front() : std::string();
    bool renamed = false;
    // Take an alias k selected and its text edited to kk=kill $1. added is kk, and k is still as
    // it was, so k is deleted and the status reads Replaced k with kk.
    if (added.size() == 1 && had_selection && added.front() != old.name) {
        const DefRow *was = find_name(before, old.name), *still = find_name(after, old.name);
        if (was && still && same_definition(kind_, *was, before, *still, after)) {
            if (apply_)
                apply_(delete_command(kind_, old.name));
            message = "Replaced " + old.name + " with " + added.front() + ".";
            renamed = true;
        }
    }

    // With nothing added or changed, the core's last line, if any, becomes the status. Nothing is
    // saved, and the old selection is kept.
    if (target.empty()) {
        set_status(message.empty() ? "No change." : message);
        refresh(had_selection ? &old.name : nullptr);
        return;
    }

    // If the search would hide the definition just made, the search is cleared so the refresh can
    // select and show it.
    if (search_->size() > 0) {
        const DefRow *row = find_name(after, target);
        std::string filter = lower_bytes(search_->value());
        if (row && !contains_folded(row->command, filter))
            search_->value("");
    }
    std::string saved = save_status();
    // An empty last line, or one starting with #, gives way to a plain Added or Changed message;
    // any other output from the core stays as the status.
    if (!renamed && (message.empty() || message[0] == '#'))
        message = (added.empty() ? "Changed " : "Added ") + target + ".";
    if (!saved.empty())
        message += "  " + saved;
    set_status(message);
    refresh(&target);
}
