// #gmcp, #msdp and #mssp: defining and showing the handlers that run when
// data arrives, the listings of what arrived, and sending GMCP messages and
// MSDP commands.
#include <jansson.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/commands/handlers.h"
#include "core/kinds/common.h"
#include "core/kinds/oob_handlers.h"
#include "core/screen/message.h"
#include "core/session/conn.h"
#include "core/session/oob.h"
#include "core/text/literal.h"
#include "core/base/state.h"
#include "core/text/text.h"

namespace {

// The command word for each protocol, in the order of the protocol numbers; each message below
// starts with it.
const char *const command_names[OOB_PROTOCOLS] = {"gmcp", "msdp", "mssp"};

// Only ASCII letters, digits, '_', '.' and '-' pass, and every byte from 128 up fails the ranges
// because c is unsigned.
bool name_char(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

// A package or MSDP variable name as the player writes it: received text
// in it is data like the rest, and only these characters are taken, so a
// name always reads back the same from the definitions file.
bool valid_name(const std::string &name)
{
    // Empty names and names longer than OOB_NAME_MAX are refused before any character is checked.
    if (name.empty() || name.size() > OOB_NAME_MAX)
        return false;
    for (unsigned char c : name)
        if (!name_char(c))
            return false;
    return true;
}

std::string stripped(const char *text, int length)
{
    // Copies exactly length bytes, so text need not end there. literal_strip then removes the
    // literal markers in place and returns the new length, which the string is cut to.
    std::string s(text, (size_t)length);
    int n = literal_strip(&s[0], (int)s.size());
    s.resize((size_t)n);
    return s;
}

std::string trimmed(std::string s)
{
    // Only spaces and tabs are trimmed, and empty or all-blank input gives an empty string. For
    // example, "  Core.Ping \t" has a=2 and b=10, so substr(2, 9) gives "Core.Ping".
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return std::string();
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}


// The first word of text (up to a blank) and where the rest starts.
std::string first_word(char *text, char **rest)
{
    char *p = text;
    while (*p && *p != ' ' && *p != '\t') {
        // A literal is skipped whole by literal_skip, so a blank inside captured text does not end
        // the word; stripped then drops its markers.
        if (*p == LIT_OPEN) {
            p = literal_skip(p);
            continue;
        }
        p++;
    }
    std::string word = stripped(text, (int)(p - text));
    *rest = skip_spaces(p);
    return word;
}

void define_handler(int protocol, char *arg, char *equals)
{
    const char *command = command_names[protocol];
    // The name is the text before the '=', with literals stripped and the ends trimmed.
    std::string name = trimmed(stripped(arg, (int)(equals - arg)));
    if (!valid_name(name)) {
        core_message("#%s: a name is made of letters, digits and . _ - (at most %d): \"%s\"\n", command,
                     OOB_NAME_MAX, name.c_str());
        core_error = ERR_BAD_VARIABLE_NAME;
        return;
    }
    const char *body = skip_spaces(equals + 1);
    if (*body && !reads_as_one_instruction(body)) {
        core_message("#%s handler holds a ';' outside braces, write it as {%s}\n", command, body);
        core_error = ERR_SYNTAX;
        return;
    }
    // The old body is fetched first so that a deletion can show what it removes; a null result
    // means there is no such handler.
    const char *old = oob_handler_body(protocol, name.c_str());
    if (!*body) {
        if (!old) {
            // Deleting an unknown name only prints a message and sets no core_error.
            core_message("#unknown %s handler, cannot delete: \"%s\"\n", command, name.c_str());
            return;
        }
        if (opt(OPT_INFO))
            core_message("#deleting %s handler: %s=%s\n", command, name.c_str(), old);
        oob_handler_delete(protocol, name.c_str());
        return;
    }
    // The result decides the wording: true is reported as "changed" and false as "new".
    bool changed = oob_handler_define(protocol, name.c_str(), body);
    if (opt(OPT_INFO))
        core_message("#%s %s handler: %s=%s\n", changed ? "changed" : "new", command, name.c_str(), body);
}

// Walks every latest-received entry through a captureless lambda, which passes its state in the
// user pointer. If several entries match, the last one seen wins. The match is copied into a
// function-static string, so the returned pointer stays valid only until the next call; NULL means
// nothing matched.
const std::string *latest_of(int protocol, const std::string &name)
{
    struct Find {
        const std::string *name;
        std::string json;
        bool found;
    } find = {&name, std::string(), false};
    oob_latest_walk(
        protocol,
        [](const char *n, const char *json, void *user) {
            Find *f = (Find *)user;
            if (*f->name == n) {
                f->json = json;
                f->found = true;
            }
        },
        &find);
    static std::string result;
    result = find.json;
    return find.found ? &result : NULL;
}

// Received text printed in a listing: control bytes would act on the
// screen, so they show as '?'.
std::string printable(const char *text)
{
    std::string s = text;
    // Only bytes below 32 other than newline and tab are replaced; DEL and bytes from 128 up pass
    // unchanged.
    for (char &c : s)
        if ((unsigned char)c < 32 && c != '\n' && c != '\t')
            c = '?';
    return s;
}

void show_handler(int protocol, char *arg)
{
    const char *command = command_names[protocol];
    std::string name = trimmed(stripped(arg, (int)strlen(arg)));
    // A defined handler takes precedence: its full definition is put back on the input line with
    // set_next_input so it can be edited. Only when there is none is the latest received data of
    // that name printed.
    if (const char *body = oob_handler_body(protocol, name.c_str())) {
        std::string text = std::string("#") + command + " " + name + "=" + body;
        set_next_input(text.c_str(), (int)text.size());
        return;
    }
    if (const std::string *json = latest_of(protocol, name)) {
        core_message("%s %s\n", name.c_str(), printable(json->c_str()).c_str());
        return;
    }
    core_message("#%s: no handler and nothing received named \"%s\"\n", command, name.c_str());
}

void list_all(int protocol)
{
    const char *command = command_names[protocol];
    int defined = 0;
    // The first walk only counts, so that the "no handlers" message can be chosen before anything
    // is printed. The second walk gets the command word through the user pointer.
    oob_handler_walk(protocol, [](const char *, const char *, void *user) { (*(int *)user)++; }, &defined);
    if (!defined) {
        core_message("#no %s handlers are defined.\n", command);
    } else {
        core_message("#%s handlers:\n", command);
        oob_handler_walk(
            protocol,
            [](const char *name, const char *body, void *user) {
                core_message("#%s %s=%s\n", (const char *)user, name, body);
            },
            (void *)command);
    }
    int count = 0;
    oob_latest_walk(protocol, [](const char *, const char *, void *user) { (*(int *)user)++; }, &count);
    if (!count) {
        // Only GMCP and MSDP wordings exist here, since the commands in this file call list_all
        // only with those two.
        core_message("%s", protocol == OOB_GMCP ? "#no gmcp messages received.\n" : "#no msdp variables received.\n");
        return;
    }
    core_message("%s", protocol == OOB_GMCP ? "#gmcp messages received (the latest of each package):\n"
                                            : "#msdp variables received:\n");
    oob_latest_walk(
        protocol,
        [](const char *name, const char *json, void *) { core_message("%s %s\n", name, printable(json).c_str()); },
        NULL);
}

// The connection messages go to: the current one, when it agreed to the
// protocol; else null after saying why.
ConnRow *connection_for(int protocol)
{
    ConnRow *row = conn_row(current_conn);
    if (!row) {
        core_message("#%s: no connection\n", command_names[protocol]);
        return NULL;
    }
    // oob_accepted is a bit set for each connection; oob_accepted_bit picks the protocol's bit.
    if (!(row->oob_accepted & oob_accepted_bit(protocol))) {
        core_message("#%s: \"%s\" does not speak %s\n", command_names[protocol], row->id,
                     protocol == OOB_GMCP ? "GMCP" : "MSDP");
        return NULL;
    }
    return row;
}

// ---- JSON written by the player -------------------------------------------

void append_json_escaped(std::string &out, const std::string &text)
{
    // Jansson encodes the text as a whole JSON string (JSON_ENCODE_ANY allows a bare string), and
    // the outer quotes are dropped. json_stringn returns NULL for text that is not valid UTF-8,
    // which leads to the byte loop below.
    json_t *s = json_stringn(text.data(), text.size());
    char *dumped = s ? json_dumps(s, JSON_ENCODE_ANY) : NULL;
    if (dumped && strlen(dumped) >= 2) {
        out.append(dumped + 1, strlen(dumped) - 2);
    } else {
        // not UTF-8: every byte from 128 up as U+FFFD keeps the JSON valid
        for (unsigned char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += (char)c;
            } else if (c < 32 || c >= 128) {
                out += c < 32 ? "\\u00" : "\\ufffd";
                if (c < 32) {
                    const char *hex = "0123456789abcdef";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                }
            } else {
                out += (char)c;
            }
        }
    }
    free(dumped);
    json_decref(s);
}

// Checks the JSON number grammar: an optional '-', then integer digits with no leading zero, an
// optional fraction with at least one digit, an optional exponent with an optional sign and at
// least one digit, and nothing after. For example, "-0.5e+3" passes, while "012", "1.", "-" and ""
// fail.
bool json_number_text(const std::string &t)
{
    size_t i = 0, n = t.size();
    if (i < n && t[i] == '-')
        i++;
    size_t digits = i;
    while (i < n && t[i] >= '0' && t[i] <= '9')
        i++;
    // i == digits means there are no integer digits; it is tested first, so t[digits] is read only
    // when a digit is there.
    if (i == digits || (t[digits] == '0' && i - digits > 1))
        return false;
    if (i < n && t[i] == '.') {
        size_t f = ++i;
        while (i < n && t[i] >= '0' && t[i] <= '9')
            i++;
        if (i == f)
            return false;
    }
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        i++;
        if (i < n && (t[i] == '+' || t[i] == '-'))
            i++;
        size_t e = i;
        while (i < n && t[i] >= '0' && t[i] <= '9')
            i++;
        if (i == e)
            return false;
    }
    return i == n;
}

}  // namespace

// The JSON of #gmcp send as written, except that received text in it stays
// data: inside a JSON string it is escaped for the string, elsewhere it
// goes in as a number when it is one and as a string otherwise, so it can
// never open an object, end a string or add a member.
std::string oob_json_from_command(const char *text)
{
    std::string out;
    // in_string flips on each '"' that is copied and not escaped, which tells whether a literal
    // lands inside a JSON string.
    bool in_string = false;
    int length = (int)strlen(text);
    for (int i = 0; i < length; i++) {
        char c = text[i];
        if (c == LIT_OPEN) {
            // literal_skip_in gives the index just past the literal; i = end - 1 compensates for
            // the loop's i++. For example, captured text 42 outside a string goes in as 42, while
            // captured a"b goes in as "a\"b".
            int end = literal_skip_in(text, i, length);
            std::string content = stripped(text + i, end - i);
            if (in_string) {
                append_json_escaped(out, content);
            } else if (json_number_text(content)) {
                out += content;
            } else {
                out += '"';
                append_json_escaped(out, content);
                out += '"';
            }
            i = end - 1;
            continue;
        }
        out += c;
        // Inside a string, a backslash copies the next byte as well, so an escaped quote does not
        // end the string. The exception is a literal that follows, which must still be handled as
        // a literal.
        if (in_string && c == '\\' && i + 1 < length && text[i + 1] != LIT_OPEN) {
            out += text[++i];
            continue;
        }
        if (c == '"')
            in_string = !in_string;
    }
    return out;
}

static void gmcp_send(char *rest)
{
    char *json;
    std::string package = first_word(rest, &json);
    // The package is checked before the JSON and before the connection, so a bad command is
    // refused even with no connection.
    if (!valid_name(package)) {
        core_message("#gmcp send: give a package name, e.g. #gmcp send Core.Ping\n");
        core_error = ERR_SYNTAX;
        return;
    }
    std::string data = oob_json_from_command(json);
    if (!data.empty()) {
        json_error_t failure;
        // JSON_DECODE_ANY accepts any value, not only an object or array, so a bare number or
        // string is valid data; the parsed value is only a check and is freed at once.
        json_t *check = json_loadb(data.data(), data.size(), JSON_DECODE_ANY, &failure);
        if (!check) {
            core_message("#gmcp send: not valid JSON: %s\n", failure.text);
            core_error = ERR_SYNTAX;
            return;
        }
        json_decref(check);
    }
    ConnRow *row = connection_for(OOB_GMCP);
    if (!row)
        return;
    // The message is the package, then a space and the data when there is any.
    std::string message = data.empty() ? package : package + " " + data;
    conn_flush_lines();  // after the lines sent before it
    oob_send(row->handle, TELOPT_GMCP, message.data(), (int)message.size());
}

static void gmcp_supports(char *rest)
{
    std::string list = trimmed(stripped(rest, (int)strlen(rest)));
    if (list.empty()) {
        core_message("#gmcp supports %s\n", oob_gmcp_supports());
        return;
    }
    // Only what a package list holds, so the list reads back the same from
    // the definitions file.
    for (unsigned char c : list)
        if (!name_char(c) && c != ' ' && c != ',') {
            core_message("#gmcp supports: a list is packages and versions, e.g. Char 1, Room 1\n");
            core_error = ERR_SYNTAX;
            return;
        }
    std::string normal;
    size_t start = 0;
    // Splits on commas, trims each item and drops empty ones, then joins them with ", ". The <=
    // lets the text after the last comma be read. For example, "Char 1 ,, Room 1" becomes "Char 1,
    // Room 1".
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        std::string item = trimmed(list.substr(start, comma - start));
        if (!item.empty()) {
            if (!normal.empty())
                normal += ", ";
            normal += item;
        }
        start = comma + 1;
    }
    oob_gmcp_set_supports(normal.c_str());
    if (opt(OPT_INFO))
        core_message("#gmcp supports %s\n", oob_gmcp_supports());
    // Every open connection that accepted GMCP is sent the new list at once.
    for (ConnRow &row : conn_table)
        if (row.id && (row.oob_accepted & OOB_ACCEPTED_GMCP))
            oob_send_supports(row.handle);
}

void cmd_gmcp(char *arg)
{
    if (definition_breaks_line("gmcp", arg))
        return;
    arg = skip_spaces(arg);
    if (!*arg) {
        list_all(OOB_GMCP);
        return;
    }
    char *rest;
    std::string word = first_word(arg, &rest);
    // Only a first word of exactly send or supports is a subcommand. Otherwise an '=' makes a
    // definition, and without one the name is shown.
    if (word == "send") {
        gmcp_send(rest);
        return;
    }
    if (word == "supports") {
        gmcp_supports(rest);
        return;
    }
    if (char *equals = find_equals(arg))
        define_handler(OOB_GMCP, arg, equals);
    else
        show_handler(OOB_GMCP, arg);
}

static void msdp_command(const std::string &word, char *rest)
{
    std::string upper;
    // ASCII letters are upper-cased, so report becomes REPORT.
    for (char c : word)
        upper += (char)(c >= 'a' && c <= 'z' ? c - 32 : c);
    // The body is 0x01 and the command, then 0x02 before each value. For example, "report HEALTH
    // MANA" becomes \x01REPORT\x02HEALTH\x02MANA.
    std::string body = "\x01" + upper;
    int count = 0;
    while (*rest) {
        char *next;
        std::string value = first_word(rest, &next);
        rest = next;
        for (unsigned char c : value)
            if (c < 32 || c == 255) {
                core_message("#msdp %s: a name cannot hold control characters\n", word.c_str());
                core_error = ERR_SYNTAX;
                return;
            }
        body += '\x02';
        body += value;
        count++;
    }
    if (!count) {
        core_message("#msdp %s: give what it is about, e.g. #msdp %s %s\n", word.c_str(), word.c_str(),
                     word == "list" ? "COMMANDS" : "HEALTH");
        core_error = ERR_SYNTAX;
        return;
    }
    ConnRow *row = connection_for(OOB_MSDP);
    if (!row)
        return;
    conn_flush_lines();
    oob_send(row->handle, TELOPT_MSDP, body.data(), (int)body.size());
}

void cmd_msdp(char *arg)
{
    if (definition_breaks_line("msdp", arg))
        return;
    arg = skip_spaces(arg);
    if (!*arg) {
        list_all(OOB_MSDP);
        return;
    }
    char *rest;
    std::string word = first_word(arg, &rest);
    // These five words are MSDP commands; any other first word names a handler.
    if (word == "send" || word == "report" || word == "unreport" || word == "list" || word == "reset") {
        msdp_command(word, rest);
        return;
    }
    if (char *equals = find_equals(arg))
        define_handler(OOB_MSDP, arg, equals);
    else
        show_handler(OOB_MSDP, arg);
}

static void print_mssp_value(const char *name, json_t *value)
{
    std::string text;
    if (json_is_array(value)) {
        size_t i;
        json_t *item;
        json_array_foreach(value, i, item) {
            if (i)
                text += ", ";
            // Array items that are not strings show as "...", and values that are neither an array
            // nor a string show as empty text.
            text += json_is_string(item) ? json_string_value(item) : "...";
        }
    } else if (json_is_string(value)) {
        text = json_string_value(value);
    }
    core_message("  %-16s %s\n", printable(name).c_str(), printable(text.c_str()).c_str());
}

void cmd_mssp(char *arg)
{
    // The server's description is stored as a JSON object under the name "MSSP"; it is parsed and
    // printed one line per key.
    const std::string *json = latest_of(OOB_MSSP, "MSSP");
    if (!json) {
        core_message("#mssp: the server sent no description.\n");
        return;
    }
    json_error_t failure;
    json_t *table = json_loads(json->c_str(), 0, &failure);
    core_message("#mssp: the server describes itself:\n");
    const char *key;
    json_t *value;
    json_object_foreach(table, key, value) {
        print_mssp_value(key, value);
    }
    json_decref(table);
}
