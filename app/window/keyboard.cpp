/*
 * Turns toolkit key events into xterm-style byte sequences and dispatches them for the input line.
 * key_sequence builds the sequence, partly through csi_sequence. handle_key_sequence then asks the
 * core how the sequence is bound: five character-wise editing functions run directly on the
 * widget, any other binding runs in the core on a re-encoded copy of the line, and unbound
 * sequences fall back to the page, follow and escape hooks. Everything reads the one file-level
 * KeyboardTargets, which connect_input_line or set_keyboard_targets must fill before keys can
 * reach the widget or the hooks.
 */
#include "app/window/keyboard.h"

#include "app/app.h"
#include "app/port/event_loop.h"
#include "core/core.h"
#include "ui/encoding.h"
#include "ui/input_line.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/fl_ask.H>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const int kIsoLeftTab = 0xfe20;         // Shift+Tab on some X servers
const int kFirstSpecialKey = 0xfe00;    // codes below are characters
// Size of the line buffer handed to the core; run_in_core copies at most one byte less, so the
// zero fill always leaves a terminator and longer lines are cut.
const int kCoreBufferSize = 8192;

KeyboardTargets targets;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Whole UTF-8 characters: the start of the one before `pos` and the end of
// the one at `pos`.
int previous_character(const char *text, int pos)
{
    if (pos <= 0)
        return 0;
    // Steps back over continuation bytes: in "aé" (bytes 'a', 0xC3, 0xA9) from pos 3 it moves to
    // 2, skips 0xA9 and stops at 1, the start of é.
    pos--;
    while (pos > 0 && is_continuation(static_cast<unsigned char>(text[pos])))
        pos--;
    return pos;
}

int next_character(const char *text, int size, int pos)
{
    if (pos >= size)
        return size;
    pos++;
    while (pos < size && is_continuation(static_cast<unsigned char>(text[pos])))
        pos++;
    return pos;
}

// The five editing functions that work on characters rather than bytes are
// done on the widget itself.
bool edit_on_widget(const char *function)
{
    InputLine *input = targets.input;
    if (!input)
        return false;
    const char *text = input->value();
    int size = input->size();
    int pos = input->position();
    if (std::strcmp(function, "&enter-line") == 0) {
        if (input->enter_handler)
            input->enter_handler(std::string(text, static_cast<size_t>(size)));
    } else if (std::strcmp(function, "&prev-char") == 0) {
        int to = previous_character(text, pos);
        input->position(to, to);
    } else if (std::strcmp(function, "&next-char") == 0) {
        int to = next_character(text, size, pos);
        input->position(to, to);
    } else if (std::strcmp(function, "&del-char-left") == 0) {
        // With a selection (mark differs from the cursor) the whole selection is cut; otherwise
        // one whole character before the cursor, and nothing at the line's start.
        if (input->mark() != pos)
            input->cut();
        else if (pos > 0)
            input->cut(previous_character(text, pos), pos);
    } else if (std::strcmp(function, "&del-char-right") == 0) {
        if (input->mark() != pos)
            input->cut();
        else if (pos < size)
            input->cut(pos, next_character(text, size, pos));
    } else {
        return false;
    }
    return true;
}

// Commands and the other editing functions run in the core on a copy of the
// line in the session encoding.
void run_in_core(const std::string &sequence)
{
    InputLine *input = targets.input;
    std::string shown = input ? std::string(input->value(), static_cast<size_t>(input->size())) : "";
    // The cursor is clamped to the text, and the text before it is converted too, so cursor
    // becomes a byte offset in the session encoding rather than in the displayed text.
    int position = input ? std::min(input->position(), static_cast<int>(shown.size())) : 0;
    std::string line = from_display(shown, app.encoding);
    int cursor = static_cast<int>(from_display(shown.substr(0, static_cast<size_t>(position)), app.encoding).size());

    std::vector<char> buffer(kCoreBufferSize, 0);
    // The core edits buffer and cursor in place; result then reads up to the first zero byte,
    // which the unused tail of the zero-filled buffer guarantees.
    size_t n = std::min(line.size(), buffer.size() - 1);
    std::memcpy(buffer.data(), line.data(), n);
    core_run_key_binding(sequence.data(), static_cast<int>(sequence.size()), buffer.data(), kCoreBufferSize,
                         &cursor);
    std::string result(buffer.data());

    if (app.encoding == ENCODING_UTF8 && to_display(result, ENCODING_UTF8) != result) {
        // A byte-wise edit cut a character in two: keep the line as it was.
        fl_beep();
        core_round();
        return;
    }
    if (input) {
        std::string display = to_display(result, app.encoding);
        if (display != shown)
            input->value(display.c_str(), static_cast<int>(display.size()));
        // The core's cursor is clamped to 0..result size, moved back off any continuation byte in
        // UTF-8, then mapped to a display offset by converting the text before it.
        int c = std::min(std::max(cursor, 0), static_cast<int>(result.size()));
        if (app.encoding == ENCODING_UTF8)
            while (c > 0 && c < static_cast<int>(result.size()) &&
                   is_continuation(static_cast<unsigned char>(result[static_cast<size_t>(c)])))
                c--;
        int at = static_cast<int>(to_display(result.substr(0, static_cast<size_t>(c)), app.encoding).size());
        input->position(at, at);
    }
    core_round();
}

void call(const std::function<void()> &hook)
{
    if (hook)
        hook();
}

// The output view's own keys, for sequences nobody bound.
bool built_in_key(const std::string &sequence)
{
    // Page Up, Shift+Page Up and Shift+Up as key_sequence spells them: Shift gives m = 2, so
    // Shift+Up is ESC [ 1 ; 2 A.
    if (sequence == "\033[5~" || sequence == "\033[5;2~" || sequence == "\033[1;2A") {
        call(targets.page_up);
    } else if (sequence == "\033[6~" || sequence == "\033[6;2~" || sequence == "\033[1;2B") {
        call(targets.page_down);
    } else if (sequence == "\033[1;5F" || sequence == "\033[1;2F") {
        call(targets.follow);
    } else if (sequence == "\033") {
        call(targets.escape);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Example: csi_sequence("", 'A', 1) is ESC [ A, and csi_sequence("3", '~', 6) is ESC [ 3 ; 6 ~; m
// is written as one digit, which fits the 1..8 key_sequence produces.
std::string csi_sequence(const std::string &p, char f, int m)
{
    std::string s = "\033[";
    if (m == 1) {
        s += p;
    } else {
        s += p.empty() ? std::string("1") : p;
        s += ';';
        s += static_cast<char>('0' + m);
    }
    s += f;
    return s;
}

std::string key_sequence(int key, int state)
{
    bool shift = (state & FL_SHIFT) != 0;
    bool alt = (state & FL_ALT) != 0;
    bool ctrl = (state & FL_CTRL) != 0;
    // The xterm modifier number: 1 plus 1 for Shift, 2 for Alt and 4 for Ctrl, so Ctrl+Shift gives
    // 6 and all three give 8.
    int m = 1 + (shift ? 1 : 0) + (alt ? 2 : 0) + (ctrl ? 4 : 0);
    switch (key) {
    case FL_Up:
        return csi_sequence("", 'A', m);
    case FL_Down:
        return csi_sequence("", 'B', m);
    case FL_Right:
        return csi_sequence("", 'C', m);
    case FL_Left:
        return csi_sequence("", 'D', m);
    case FL_Home:
        return csi_sequence("", 'H', m);
    case FL_End:
        return csi_sequence("", 'F', m);
    case FL_Insert:
        return csi_sequence("2", '~', m);
    case FL_Delete:
        return csi_sequence("3", '~', m);
    case FL_Page_Up:
        return csi_sequence("5", '~', m);
    case FL_Page_Down:
        return csi_sequence("6", '~', m);
    case FL_BackSpace:
        return alt ? "\033\177" : "\177";
    case FL_Tab:
    case kIsoLeftTab:
        return alt ? "\033\t" : shift ? "\033[Z" : "\t";
    case FL_Escape:
        return "\033";
    default:
        break;
    }
    if (key >= FL_F + 1 && key <= FL_F + 4) {
        char f = static_cast<char>('P' + (key - FL_F - 1));
        return m == 1 ? std::string("\033O") + f : csi_sequence("1", f, m);
    }
    if (key >= FL_F + 5 && key <= FL_F + 12) {
        static const char *const codes[] = {"15", "17", "18", "19", "20", "21", "23", "24"};
        return csi_sequence(codes[key - FL_F - 5], '~', m);
    }
    if (key >= FL_KP && key <= FL_KP_Last) {
        int c = key - FL_KP;
        // Keypad digits become ESC O plus the digit moved up by 0x40, so keypad 0 (0x30) gives ESC
        // O p.
        if (c >= '0' && c <= '9')
            return std::string("\033O") + static_cast<char>(c + 0x40);
        static const char operators[] = "*+-./";
        static const char finals[] = "jkmno";
        // Operators map by position to finals, so '+' at index 1 gives ESC O k; a zero c is kept
        // out because strchr would match the terminator.
        const char *at = c ? std::strchr(operators, c) : nullptr;
        return at ? std::string("\033O") + finals[at - operators] : std::string();
    }
    if (key < kFirstSpecialKey) {
        if (alt && !ctrl)
            return key >= 33 && key <= 127 ? std::string("\033") + static_cast<char>(key) : std::string();
        // Ctrl with a, c, v, x, y and z stays with the line's own editing
        // (select all, copy, paste, cut, redo, undo).
        if (ctrl && !alt && key >= 'a' && key <= 'z' && !std::strchr("acvxyz", key))
            return std::string(1, static_cast<char>(key - 96));
    }
    return std::string();
}

void set_keyboard_targets(const KeyboardTargets &t) { targets = t; }

bool handle_key_sequence(const std::string &sequence)
{
    if (sequence.empty())
        return false;
    const char *function = nullptr;
    // Any core binding wins over the built-in view keys. Kind 2 with a function name
    // edit_on_widget knows is done on the widget; every other nonzero kind runs in the core; kind
    // 0 falls to built_in_key.
    int kind = core_key_binding_kind(sequence.data(), static_cast<int>(sequence.size()), &function);
    if (kind == 2 && function && edit_on_widget(function))
        return true;
    if (kind != 0) {
        run_in_core(sequence);
        return true;
    }
    return built_in_key(sequence);
}

void connect_input_line(InputLine *input, KeyboardTargets t)
{
    t.input = input;
    targets = t;
    if (input) {
        input->key_translator = key_sequence;
        input->key_handler = handle_key_sequence;
    }
}
