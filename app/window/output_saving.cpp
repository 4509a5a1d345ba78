/*
 * Writes the output view's whole text to a file as plain text, and reports the outcome in the
 * status bar for four seconds. save_output asks for a path with a default dated name, then hands
 * that path to save_output_to, which calls write_output_file.
 */
#include "app/window/output_saving.h"

#include "app/app.h"
#include "ui/input_line.h"
#include "ui/mud_view.h"
#include "ui/status_bar.h"

#include <FL/Fl.H>
#include <FL/Fl_Native_File_Chooser.H>

#include <cstdio>
#include <cstdlib>

namespace {

const double kMessageSeconds = 4.0;

void clear_message(void *)
{
    if (app.status)
        app.status->set_message("");
}

void show_result(const std::string &text)
{
    if (app.status)
        app.status->set_message(text);
    // A second save within the time starts the 4 seconds again.
    Fl::remove_timeout(clear_message);
    Fl::add_timeout(kMessageSeconds, clear_message);
}

void focus_input()
{
    if (app.input)
        app.input->take_focus();
}

}  // namespace

bool write_output_file(const std::string &path, int *lines)
{
    if (!app.view)
        return false;
    const Scrollback &view_lines = app.view->scrollback();
    // Asking for one line past line_count also takes the line still being built.
    std::string text = view_lines.text(0, view_lines.line_count() + 1);
    // Text that does not end in LF ends with the unfinished line (a prompt).
    bool unfinished = !text.empty() && text.back() != '\n';
    if (unfinished)
        text += '\n';
    // For example, 3 stored lines followed by a prompt "> " give text without a final LF, so an LF
    // is added and lines becomes 4.
    if (lines)
        *lines = static_cast<int>(view_lines.line_count()) + (unfinished ? 1 : 0);
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    // The file is closed even after a short write. The save succeeds only when both the write and
    // the close succeed.
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

std::string default_output_name(const std::tm &local_time)
{
    char name[64];
    std::strftime(name, sizeof name, "brackle-%Y-%m-%d-%H%M.txt", &local_time);
    return name;
}

void save_output()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string name = default_output_name(local);

    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
    chooser.title("Save output to file");
    chooser.options(Fl_Native_File_Chooser::SAVEAS_CONFIRM);
    chooser.filter("Text\t*.txt\nAll files\t*");
    chooser.preset_file(name.c_str());
    // When neither HOME nor USERPROFILE is set, the chooser keeps its own starting directory.
    const char *home = std::getenv("HOME");
    if (!home)
        home = std::getenv("USERPROFILE");
    if (home)
        chooser.directory(home);
    // Cancelling or failing gives no status message and only returns the keyboard to the input
    // line.
    if (chooser.show() != 0 || !chooser.filename() || !*chooser.filename()) {
        focus_input();
        return;
    }
    save_output_to(chooser.filename());
}

void save_output_to(const std::string &path)
{
    int lines = 0;
    if (write_output_file(path, &lines))
        show_result("Saved " + std::to_string(lines) + " lines");
    else
        show_result("Could not write " + path);
    focus_input();
}
