// A definitions manager: one window per kind of definition (aliases,
// actions, marks, key bindings, variables, timers, prompts,
// substitutions) listing them as rows, with a search, an editor for one
// definition as a command line, and buttons to create, delete and switch
// them. It reads through the export function and changes things only by
// running commands through the apply function, both the shell's.
#pragma once

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Text_Editor.H>

#include <functional>
#include <string>
#include <vector>

#include "ui/manager_rows.h"

class Fl_Box;
class Fl_Button;
class Fl_Hold_Browser;
class Fl_Text_Buffer;

// Runs a text of commands; answers what the core printed meanwhile.
typedef std::function<std::string(const std::string &)> ApplyFunction;
// Saves the definitions; answers "" when they were saved, else why not.
typedef std::function<std::string()> SaveFunction;

// The search field: Escape clears a non-empty text (and runs the callback);
// Enter, keypad Enter and Down run the key handler.
class SearchInput : public Fl_Input {
public:
    SearchInput(int x, int y, int w, int h, const char *label);
    int handle(int event) override;
    std::function<void()> key_handler;
};

// The definition editor: Enter applies, Shift+Enter breaks the line.
class DefEditor : public Fl_Text_Editor {
public:
    DefEditor(int x, int y, int w, int h, const char *label);
    ~DefEditor() override;
    int handle(int event) override;
    std::string text() const;
    void set_text(const std::string &text, bool cursor_at_end);
    std::function<void()> apply_handler;

private:
    Fl_Text_Buffer *buffer_;
};

class Manager : public Fl_Double_Window {
public:
    Manager(int kind, ExportFunction export_rows, ApplyFunction apply, SaveFunction save);
    // The list takes the growth; the buttons keep their size.
    void resize(int x, int y, int w, int h) override;

    int kind() const { return kind_; }
    // Refreshes keeping the selection, shows and raises, focuses the editor.
    void show_manager();
    // Raises and focuses the search field with its text selected.
    void focus_search();
    void set_search(const std::string &text);
    // Selects list line `line` (from 1) and loads its row into the editor.
    void select_row(int line);
    void set_editor_text(const std::string &text);
    // Exports again, keeping the selection and the editor as they are.
    void refresh_rows();
    // The same, only when a definition was added, changed or deleted since
    // the list was made (a timer's remaining time moving on is no change).
    void refresh_if_changed();

    // The buttons' actions.
    void new_definition();
    void delete_selected();
    void toggle_selected();
    void record_key();
    void apply();

    // What the window shows, for the shell's pictures and the tests.
    const std::vector<DefRow> &rows() const { return rows_; }
    int line_count() const;
    std::string line_text(int line) const;
    int selected_line() const;
    std::string search_text() const;
    std::string editor_text() const;
    std::string count_text() const { return count_; }
    std::string status_text() const { return status_; }
    Fl_Button *toggle_button() const { return toggle_; }
    SearchInput *search_field() const { return search_; }
    DefEditor *editor() const { return editor_; }
    Fl_Hold_Browser *list() const { return list_; }

private:
    static void on_widget(Fl_Widget *widget, void *data);
    void refresh(const std::string *keep_name);
    void load_line(int line);
    void search_key();
    const DefRow *selected_row() const;
    std::string run_for_status(const std::string &commands);
    std::string save_status();
    void set_status(const std::string &text);
    void relabel_toggle();

    int kind_;
    ExportFunction export_rows_;
    ApplyFunction apply_;
    SaveFunction save_;
    std::vector<DefRow> rows_;
    double rows_began_ms_ = 0, rows_ended_ms_ = 0;  // when the export was made
    std::vector<size_t> shown_;  // row of each list line
    std::string count_;
    std::string status_;

    SearchInput *search_ = nullptr;
    Fl_Box *count_box_ = nullptr;
    Fl_Hold_Browser *list_ = nullptr;
    DefEditor *editor_ = nullptr;
    Fl_Box *status_box_ = nullptr;
    Fl_Button *toggle_ = nullptr;
    std::vector<Fl_Button *> buttons_;
    std::vector<int> button_rows_;  // each button's row in the button table
};
