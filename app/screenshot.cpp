/*
 * Drives the program from environment variables to take pictures and run end-to-end tests.
 * run_screenshot_mode plays each "|"-separated step through run_step, which types lines or sends
 * synthetic key presses via parse_key_name and press_key. It then optionally fills the input line
 * and dumps the state, arms the picture timer and opens the named manager or dialog. Because
 * several of those dialogs are modal, the timer is armed first. on_picture then fires inside the
 * dialog's loop, renders the front window through write_window_png and write_png, and ends the
 * process.
 */
#include "app/screenshot.h"

#include "app/app.h"
#include "app/port/event_loop.h"
#include "app/store/instance_lock.h"
#include "app/window/main_window.h"
#include "app/window/managers.h"
#include "app/window/output_saving.h"
#include "app/window/server_connect.h"
#include "app/startup.h"
#include "ui/input_line.h"
#include "ui/font_dialog.h"
#include "ui/mud_view.h"
#include "ui/scrollback_dialog.h"
#include "ui/theme.h"
#include "ui/trust_dialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Image_Surface.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Window.H>

#include <png.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// @sleep waits kSleepStep seconds while handling events every kSleepSlice seconds.
const double kSleepStep = 0.5;
const double kSleepSlice = 0.05;
// Seconds before the picture when BRACKLE_SHOT_DELAY is unset.
const double kDefaultDelay = 2.0;

// What the certificate question shows in pictures.
const char kSampleHost[] = "mud.example.org";
const int kSamplePort = 4243;
const char kSampleReason[] = "The certificate is self-signed";
const char kSampleFingerprint[] =
    "3A:7F:C2:19:88:D4:05:6E:B1:4C:92:E7:50:AB:13:F6:"
    "0D:68:29:C5:7A:E3:B8:41:96:2F:DC:07:54:8E:A0:1B";

// A key name a step may use, paired with the toolkit's key code.
struct NamedKey {
    const char *name;
    int key;
};

// Names matched after any modifier prefixes are stripped. F5 and KP8 are offsets from the
// toolkit's function and keypad bases.
const NamedKey kNamedKeys[] = {
    {"Enter", FL_Enter},   {"Up", FL_Up},       {"Down", FL_Down},
    {"Left", FL_Left},     {"Right", FL_Right}, {"Tab", FL_Tab},
    {"BackSpace", FL_BackSpace}, {"Home", FL_Home}, {"End", FL_End},
    {"PgUp", FL_Page_Up},  {"Esc", FL_Escape},  {"F5", FL_F + 5},
    {"KP8", FL_KP + '8'},
};

// An unset variable reads as empty, so callers that must tell unset from empty check getenv first.
std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

// A text shorter than the prefix compares unequal, so it never matches.
bool has_prefix(const std::string &text, const char *prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

void sleep_step()
{
    // Events keep being handled during the wait, so timers, redraws and core rounds still run.
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        double left = kSleepStep - spent.count();
        if (left <= 0)
            break;
        Fl::wait(std::min(left, kSleepSlice));
    }
}

// The length of the UTF-8 character that starts with this byte, judged by
// that byte alone; never less than 1.
size_t utf8_length_from_lead(unsigned char lead)
{
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    // Continuation bytes (0x80–0xBF) also count as 1.
    return 1;
}

void run_step(const std::string &step)
{
    if (step == "@closewindow") {
        // Whatever key a previous step pressed is not the event of this one.
        Fl::e_number = FL_NO_EVENT;
        quit_or_close_find_bar();
    } else if (step == "@newwindow") {
        spawn_new_window();
    } else if (has_prefix(step, "@save ")) {
        // The path is all of the step after "@save ".
        write_view_text(step.substr(6));
    } else if (has_prefix(step, "@scrollback ")) {
        if (app.view) {
            // A zero, negative or unreadable count becomes 0.
            long lines = std::strtol(step.c_str() + 12, nullptr, 10);
            app.view->scrollback().set_line_limit(lines > 0 ? static_cast<uint64_t>(lines) : 0);
            app.view->redraw();
        }
    } else if (has_prefix(step, "@theme ")) {
        apply_theme(theme_from_setting(step.substr(7)));
    } else if (has_prefix(step, "@press ")) {
        press_key(step.substr(7));
    } else if (has_prefix(step, "@chars ")) {
        std::string text = step.substr(7);
        for (size_t i = 0; i < text.size();) {
            // Clamped to the bytes left, so a multi-byte lead at the end of the text cannot read
            // past it. "héllo" gives five presses, one of them two bytes.
            size_t n = std::min(utf8_length_from_lead(static_cast<unsigned char>(text[i])),
                                text.size() - i);
            press_key(text.substr(i, n));
            i += n;
        }
    } else if (has_prefix(step, "@sleep")) {
        sleep_step();
    } else {
        // Anything else, an empty step included, is submitted as a typed line.
        submit_line(step);
    }
}

// A manager opened for a picture, with the search, selected row and
// editor text the environment asks for.
void open_manager_for_picture(int kind)
{
    app.open_manager(kind);
    Manager *manager = manager_of(kind);
    if (!manager)
        return;
    // Checked with getenv, so a variable set to empty still clears the search or editor.
    if (std::getenv("BRACKLE_SHOT_SEARCH"))
        manager->set_search(environment("BRACKLE_SHOT_SEARCH"));
    // The row is atoi of the variable, so a non-number selects row 0.
    if (std::getenv("BRACKLE_SHOT_ROW"))
        manager->select_row(std::atoi(std::getenv("BRACKLE_SHOT_ROW")));
    if (std::getenv("BRACKLE_SHOT_EDIT"))
        manager->set_editor_text(environment("BRACKLE_SHOT_EDIT"));
}

void open_for_picture(const std::string &what)
{
    static const char *const managers[] = {"aliases", "actions", "marks", "binds"};
    // Kinds 1 to 4 follow the order of the names above.
    for (int kind = 1; kind <= 4; kind++)
        if (what == managers[kind - 1]) {
            open_manager_for_picture(kind);
            return;
        }
    if (what == "find") {
        show_find_bar();
        // The first child of the find bar is taken as its text field and filled before searching.
        if (app.find_bar && app.find_bar->children() > 0) {
            static_cast<Fl_Input *>(app.find_bar->child(0))->value("dragon");
            find_in_view(true);
        }
    } else if (what == "trust") {
        // Modal: the picture is taken while it waits for an answer.
        show_trust_dialog(kSampleHost, kSamplePort, kSampleFingerprint, kSampleReason);
    } else if (what == "connect") {
        open_connect_dialog();  // modal too, as at start-up
    } else if (what == "font") {
        std::string family = default_output_family();
        int size = FONT_SIZE_OUTPUT;
        font_dialog(family, size);
    } else if (what == "scrollback") {
        long lines = app.scrollback;
        // The dialog gets a local copy of the scrollback setting.
        scrollback_dialog(lines);
    }
    // Anything else opens nothing.
}

void on_picture(void *)
{
    // The first window in the toolkit's list is taken as the front one. With none, the process
    // fails with status 1.
    Fl_Window *front = Fl::first_window();
    if (!front)
        std::exit(1);
    // Exit status 0 only when the PNG was written.
    std::exit(write_window_png(front, environment("BRACKLE_SHOT")) ? 0 : 1);
}

}  // namespace

std::vector<std::string> split_steps(const std::string &input)
{
    std::vector<std::string> steps;
    size_t start = 0;
    for (;;) {
        size_t bar = input.find('|', start);
        // For the last piece, bar is npos and substr takes the rest. "a||b" gives "a", "" and "b",
        // and an empty input gives one empty step.
        steps.push_back(input.substr(start, bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return steps;
}

ShotKey parse_key_name(const std::string &name)
{
    ShotKey press;
    std::string rest = name;
    // Each "X-" prefix is stripped while at least one character follows it. C, M and S add Ctrl,
    // Alt and Shift, and any other letter is dropped without effect: "C-S-Up" gives Ctrl+Shift and
    // FL_Up.
    while (rest.size() >= 3 && rest[1] == '-') {
        switch (rest[0]) {
        case 'C':
            press.state |= FL_CTRL;
            break;
        case 'M':
            press.state |= FL_ALT;
            break;
        case 'S':
            press.state |= FL_SHIFT;
            break;
        default:
            break;
        }
        rest.erase(0, 2);
    }
    for (const NamedKey &named : kNamedKeys) {
        if (rest == named.name) {
            press.key = named.key;
            // Only Enter and Tab carry text; the other named keys send a key code alone.
            if (named.key == FL_Enter)
                press.text = "\r";
            else if (named.key == FL_Tab)
                press.text = "\t";
            return press;
        }
    }
    unsigned char first = rest.empty() ? 0 : static_cast<unsigned char>(rest[0]);
    // An ASCII first byte gives its lowercase code, and a non-ASCII one gives 'q' as the key code
    // while the full character goes in the text. An empty name gives key 0.
    press.key = first < 0x80 ? std::tolower(first) : 'q';
    // With Ctrl or Alt held, no text is sent. The text is cut to 7 bytes so it fits press_key's
    // buffer with its terminator.
    if (!(press.state & (FL_CTRL | FL_ALT)))
        press.text = rest.substr(0, 7);
    return press;
}

void press_key(const std::string &name)
{
    if (!app.window || !app.input)
        return;
    ShotKey press = parse_key_name(name);
    // Focus is moved first, so the window delivers the key to the input line.
    if (Fl::focus() != app.input)
        app.input->take_focus();
    // The toolkit keeps a pointer to the event text until the next event.
    static char text[8];
    std::memcpy(text, press.text.data(), press.text.size());
    text[press.text.size()] = '\0';
    Fl::e_keysym = press.key;
    Fl::e_original_keysym = press.key;
    Fl::e_state = press.state;
    Fl::e_text = text;
    Fl::e_length = static_cast<int>(press.text.size());
    // The event fields are set before handle, which reads them as the current key event.
    Fl::handle(FL_KEYBOARD, app.window);
}

bool write_view_text(const std::string &path) { return write_output_file(path, nullptr); }

std::string shot_state_line()
{
    std::string input = app.input ? app.input->value() : "";
    int cursor = app.input ? app.input->position() : 0;
    bool bottom = !app.view || app.view->following();
    // No view counts as bottom. Input "look" with the cursor at 4 gives "[input look|4] [view
    // bottom]".
    return "[input " + input + "|" + std::to_string(cursor) + "] [view " +
           (bottom ? "bottom" : "scrolled") + "]\n";
}

namespace {

// The PNG colour type of a pixel depth, or -1 for a depth PNG rows cannot take.
int png_colour_type(int depth)
{
    switch (depth) {
    case 1:
        return PNG_COLOR_TYPE_GRAY;
    case 3:
        return PNG_COLOR_TYPE_RGB;
    case 4:
        return PNG_COLOR_TYPE_RGB_ALPHA;
    default:
        return -1;
    }
}

}  // namespace

bool write_png(const std::string &path, const unsigned char *pixels, int w, int h, int depth,
               int line_bytes)
{
    // Set once, before libpng's error jump is armed, so the jump cannot undo it.
    const int colour_type = png_colour_type(depth);
    // Bad arguments fail before the file is opened, so no empty file is left behind.
    if (colour_type < 0 || !pixels || w <= 0 || h <= 0)
        return false;
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(file);
        return false;
    }
    // libpng reports write errors by jumping back here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, w, h, 8, colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int row = 0; row < h; row++)
        png_write_row(png, const_cast<png_bytep>(pixels + static_cast<size_t>(row) * line_bytes));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes reach the file only at fclose, so its result decides success.
    return std::fclose(file) == 0;
}

bool write_window_png(Fl_Window *window, const std::string &path)
{
    if (!window || window->w() <= 0 || window->h() <= 0)
        return false;
    Fl_Image_Surface surface(window->w(), window->h());
    surface.set_current();
    surface.draw(window);
    Fl_RGB_Image *image = surface.image();
    // The display is made current again before any early return, so later drawing goes back to the
    // screen.
    Fl_Display_Device::display_device()->set_current();
    if (!image)
        return false;
    bool written = false;
    if (image->count() > 0 && image->data()[0]) {
        const unsigned char *pixels = reinterpret_cast<const unsigned char *>(image->data()[0]);
        // A zero ld means tightly packed rows: for example a width of 800 at depth 3 gives 2400
        // bytes per row.
        int line_bytes = image->ld() ? image->ld() : image->w() * image->d();
        written = write_png(path, pixels, image->w(), image->h(), image->d(), line_bytes);
    }
    // The image made by the surface is deleted here whether or not it was written.
    delete image;
    return written;
}

void run_screenshot_mode()
{
    if (std::getenv("BRACKLE_SHOT_INPUT")) {
        for (const std::string &step : split_steps(environment("BRACKLE_SHOT_INPUT")))
            run_step(step);
    }

    std::string open = environment("BRACKLE_SHOT_OPEN");
    // Set after the steps, so the typed text is what the picture shows, with the cursor at its
    // end.
    if (std::getenv("BRACKLE_SHOT_TYPE") && app.input) {
        app.input->value(environment("BRACKLE_SHOT_TYPE").c_str());
        app.input->position(app.input->size());
    }
    if (std::getenv("BRACKLE_SHOT_DUMP")) {
        std::string line = shot_state_line();
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    // A negative delay is clamped to 0 below.
    double delay = std::getenv("BRACKLE_SHOT_DELAY") ? std::atof(std::getenv("BRACKLE_SHOT_DELAY"))
                                                     : kDefaultDelay;
    Fl::add_timeout(std::max(0.0, delay), on_picture);
    // Last, because the modal dialogs do not return until the process ends from the timer armed
    // above.
    open_for_picture(open);
}
