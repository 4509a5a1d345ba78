// Out-of-band messages: collecting them in the decoder, reading them into
// values, turning the values into session variables and running handlers.
// GMCP's JSON is read by jansson; MSDP and MSSP are read into the same
// jansson values, so one walk names the variables of all three.
#include "core/session/oob.h"

#include <jansson.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/screen/message.h"
#include "core/text/literal.h"
#include "core/kinds/oob_handlers.h"
#include "core/lang/params.h"
#include "core/base/state.h"
#include "core/lang/variables.h"
#include "net/net.h"

static const char *const protocol_names[OOB_PROTOCOLS] = {"gmcp", "msdp", "mssp"};

int oob_protocol_of(unsigned char option)
{
    switch (option) {
    case TELOPT_GMCP: return OOB_GMCP;
    case TELOPT_MSDP: return OOB_MSDP;
    case TELOPT_MSSP: return OOB_MSSP;
    }
    return -1;
}

int oob_accepted_bit(int protocol) { return 1 << protocol; }

// ---- collecting ----------------------------------------------------------

void oob_collect_start(ConnRow *row, int protocol)
{
    row->oob_collecting = (unsigned char)(protocol + 1);
    row->oob_length = 0;
    row->oob_overflow = 0;
}

void oob_collect(ConnRow *row, const unsigned char *bytes, int length)
{
    if (!row->oob_collecting || length <= 0)
        return;
    if (row->oob_overflow || length > OOB_MESSAGE_MAX - row->oob_length) {
        row->oob_overflow = 1;
        return;
    }
    if (row->oob_length + length > row->oob_capacity) {
        int capacity = row->oob_capacity ? row->oob_capacity : 1024;
        while (capacity < row->oob_length + length)
            capacity *= 2;
        char *grown = (char *)realloc(row->oob_data, (size_t)capacity);
        if (!grown) {
            row->oob_overflow = 1;
            return;
        }
        row->oob_data = grown;
        row->oob_capacity = capacity;
    }
    memcpy(row->oob_data + row->oob_length, bytes, (size_t)length);
    row->oob_length += length;
}

void oob_collect_end(ConnRow *row)
{
    int protocol = row->oob_collecting - 1;
    row->oob_collecting = 0;
    if (protocol < 0 || protocol >= OOB_PROTOCOLS)
        return;
    if (row->oob_overflow)
        core_message("#%s: a message longer than %d bytes was ignored\n", protocol_names[protocol], OOB_MESSAGE_MAX);
    else
        oob_queue(protocol, row->oob_data, row->oob_length);
    row->oob_length = 0;
    row->oob_overflow = 0;
    // A large message's room is not kept for the rest of the session.
    if (row->oob_capacity > 16384) {
        free(row->oob_data);
        row->oob_data = NULL;
        row->oob_capacity = 0;
    }
}

void oob_row_release(ConnRow *row)
{
    free(row->oob_data);
    row->oob_data = NULL;
    row->oob_capacity = row->oob_length = 0;
    row->oob_collecting = row->oob_overflow = 0;
}

// ---- the queue -----------------------------------------------------------

namespace {

struct Pending {
    int protocol;
    std::string bytes;
};

std::vector<Pending> pending;

}  // namespace

void oob_queue(int protocol, const char *data, int length)
{
    pending.push_back(Pending{protocol, std::string(data ? data : "", data ? (size_t)length : 0)});
}

bool oob_pending(void) { return !pending.empty(); }

void oob_run_pending(void)
{
    // Handlers may receive more (#emulate does not, but a nested read
    // could): take the queue first.
    std::vector<Pending> batch;
    batch.swap(pending);
    for (const Pending &p : batch)
        oob_handle(p.protocol, p.bytes.data(), (int)p.bytes.size());
}

// ---- reading messages into values ----------------------------------------

namespace {

enum : unsigned char { MSDP_VAR = 1, MSDP_VAL = 2, MSDP_TABLE_OPEN = 3, MSDP_TABLE_CLOSE = 4, MSDP_ARRAY_OPEN = 5,
                       MSDP_ARRAY_CLOSE = 6 };

struct Reader {
    const unsigned char *p;
    const unsigned char *end;
    int depth;
    const char *error;
};

bool is_msdp_control(unsigned char c) { return c >= MSDP_VAR && c <= MSDP_ARRAY_CLOSE; }

// Bytes up to the next control byte, as a jansson string (UTF-8 checked by
// jansson; a name or value in another encoding is refused).
json_t *read_msdp_text(Reader *r)
{
    const unsigned char *start = r->p;
    while (r->p < r->end && !is_msdp_control(*r->p))
        r->p++;
    json_t *text = json_stringn((const char *)start, (size_t)(r->p - start));
    if (!text)
        r->error = "a name or value is not UTF-8 text";
    return text;
}

json_t *read_msdp_value(Reader *r);

// VAR name VAL value ... until TABLE_CLOSE (inside a table) or the end.
// Several VALs after one VAR make an array.
json_t *read_msdp_pairs(Reader *r, bool in_table)
{
    json_t *table = json_object();
    while (table && !r->error) {
        if (r->p >= r->end) {
            if (in_table)
                r->error = "a table is not closed";
            break;
        }
        if (*r->p == MSDP_TABLE_CLOSE && in_table) {
            r->p++;
            break;
        }
        if (*r->p != MSDP_VAR) {
            r->error = "VAR expected";
            break;
        }
        r->p++;
        json_t *name = read_msdp_text(r);
        if (!name)
            break;
        json_t *value = NULL;   // the first VAL
        json_t *array = NULL;   // made at the second
        while (!r->error && r->p < r->end && *r->p == MSDP_VAL) {
            r->p++;
            json_t *item = read_msdp_value(r);
            if (!item)
                break;
            if (!value) {
                value = item;
                continue;
            }
            if (!array) {
                array = json_array();
                json_array_append_new(array, value);
                value = array;
            }
            json_array_append_new(array, item);
        }
        if (!r->error && !value)
            value = json_string("");
        if (r->error || !value) {
            json_decref(value);
            json_decref(name);
            if (!r->error)
                r->error = "out of memory";
            break;
        }
        json_object_set_new(table, json_string_value(name), value);
        json_decref(name);
    }
    if (r->error) {
        json_decref(table);
        return NULL;
    }
    return table;
}

json_t *read_msdp_value(Reader *r)
{
    if (r->p < r->end && (*r->p == MSDP_TABLE_OPEN || *r->p == MSDP_ARRAY_OPEN)) {
        if (++r->depth > OOB_DEPTH_MAX) {
            r->error = "tables and arrays nested too deep";
            return NULL;
        }
        json_t *value;
        if (*r->p++ == MSDP_TABLE_OPEN) {
            value = read_msdp_pairs(r, true);
        } else {
            value = json_array();
            for (;;) {
                if (r->p >= r->end) {
                    r->error = "an array is not closed";
                    break;
                }
                if (*r->p == MSDP_ARRAY_CLOSE) {
                    r->p++;
                    break;
                }
                if (*r->p != MSDP_VAL) {
                    r->error = "VAL expected in an array";
                    break;
                }
                r->p++;
                json_t *item = read_msdp_value(r);
                if (!item)
                    break;
                json_array_append_new(value, item);
            }
            if (r->error) {
                json_decref(value);
                value = NULL;
            }
        }
        r->depth--;
        return value;
    }
    return read_msdp_text(r);
}

// GMCP: "Package.Name" then optionally a blank and a JSON value.
bool read_gmcp(const char *data, int length, std::string &package, json_t **value, size_t *json_at,
               const char **error)
{
    const char *space = (const char *)memchr(data, ' ', (size_t)length);
    int name_length = space ? (int)(space - data) : length;
    if (name_length == 0 || name_length > OOB_NAME_MAX) {
        *error = name_length ? "the package name is too long" : "the package name is missing";
        return false;
    }
    for (int i = 0; i < name_length; i++) {
        unsigned char c = (unsigned char)data[i];
        if (c < 33 || c == 127) {
            *error = "the package name holds a control character";
            return false;
        }
    }
    package.assign(data, (size_t)name_length);
    *value = NULL;
    *json_at = (size_t)length;
    if (!space)
        return true;
    const char *json = space + 1;
    size_t json_length = (size_t)(data + length - json);
    *json_at = (size_t)(json - data);
    if (json_length == 0)
        return true;
    json_error_t failure;
    *value = json_loadb(json, json_length, JSON_DECODE_ANY, &failure);
    if (!*value) {
        *error = "the data is not valid JSON";
        return false;
    }
    return true;
}

// ---- values into variables ------------------------------------------------

void append_name_part(std::string &name, const char *part, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)part[i];
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        name += keep ? (char)c : '_';
    }
}

long clamp_to_int(long long value)
{
    return value > 2147483647LL ? 2147483647L : value < -2147483648LL ? -2147483647L - 1 : (long)value;
}

// A text that is a whole decimal integer (an optional sign, digits) also
// sets the number: servers send vitals as "4500" as often as 4500.
bool integer_text(const char *text, size_t length, long *number)
{
    size_t i = 0;
    if (length > 0 && (text[0] == '-' || text[0] == '+'))
        i = 1;
    if (i == length || length - i > 18)
        return false;
    long long value = 0;
    for (; i < length; i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    *number = clamp_to_int(text[0] == '-' ? -value : value);
    return true;
}

// Checking a value before anything is set: its scalars, how many of them
// are numbers, the bytes their variables take (names and texts), and
// whether depth and name lengths stay within bounds.
struct Checked {
    size_t values;
    size_t numbers;
    size_t bytes;
    const char *error;
};

size_t digits_of(size_t n)
{
    size_t d = 1;
    while (n >= 10) {
        n /= 10;
        d++;
    }
    return d;
}

// The text variable of a scalar: its text (in `buffer` for numbers) and
// length; whether it is also a number, and which.
const char *scalar_text(json_t *value, char (&buffer)[64], size_t *length, bool *has_number, long *number)
{
    const char *text = "";
    *length = 0;
    *has_number = false;
    *number = 0;
    switch (json_typeof(value)) {
    case JSON_STRING:
        text = json_string_value(value);
        *length = json_string_length(value);
        *has_number = integer_text(text, *length, number);
        break;
    case JSON_INTEGER:
        *length = (size_t)snprintf(buffer, sizeof buffer, "%" JSON_INTEGER_FORMAT, json_integer_value(value));
        text = buffer;
        *has_number = true;
        *number = clamp_to_int(json_integer_value(value));
        break;
    case JSON_REAL: {
        double d = json_real_value(value);
        *length = (size_t)snprintf(buffer, sizeof buffer, "%.15g", d);
        text = buffer;
        *has_number = true;
        *number = d >= 2147483647.0 ? 2147483647L : d <= -2147483648.0 ? -2147483647L - 1 : (long)d;
        break;
    }
    case JSON_TRUE:
    case JSON_FALSE:
        text = json_is_true(value) ? "true" : "false";
        *length = strlen(text);
        *has_number = true;
        *number = json_is_true(value) ? 1 : 0;
        break;
    default:  // null
        break;
    }
    return text;
}

void check_value(Checked *c, size_t name_length, json_t *value, int depth)
{
    if (c->error)
        return;
    if (depth > OOB_DEPTH_MAX) {
        c->error = "tables and arrays nested too deep";
        return;
    }
    if (name_length > OOB_NAME_MAX) {
        c->error = "a variable name would be too long";
        return;
    }
    if (json_is_object(value)) {
        const char *key;
        json_t *item;
        json_object_foreach(value, key, item) {
            check_value(c, name_length + 1 + strlen(key), item, depth + 1);
        }
        return;
    }
    if (json_is_array(value)) {
        size_t index;
        json_t *item;
        json_array_foreach(value, index, item) {
            check_value(c, name_length + 1 + digits_of(index), item, depth + 1);
        }
        return;
    }
    if (++c->values > OOB_VALUES_MAX) {
        c->error = "too many values in one message";
        return;
    }
    char buffer[64];
    size_t length;
    bool has_number;
    long number;
    scalar_text(value, buffer, &length, &has_number, &number);
    c->bytes += name_length + length;
    if (has_number) {
        c->numbers++;
        c->bytes += name_length;
    }
}

// Which variables each source (a GMCP package, an MSDP variable, the MSSP
// table) set last, so a message that no longer holds a value takes its
// variable away: a room with two exits after one with four leaves no
// exits_2 behind.
struct Owned {
    std::vector<std::string> texts;
    std::vector<std::string> numbers;
    size_t bytes = 0;  // their names and texts
};
std::unordered_map<std::string, Owned> owners;
size_t owned_count;  // variables named in owners, text and number counted apart
size_t owned_bytes;  // the bytes of all owners

// The latest data of each source, for the listings.
struct Latest {
    std::string name;
    std::string json;
};
std::vector<Latest> latest[OOB_PROTOCOLS];
size_t latest_bytes;  // names and texts of all of them

size_t latest_size(const Latest &l) { return l.name.size() + l.json.size(); }

// A server inventing package names must not fill the memory: past this
// many sources the oldest is forgotten (its variables stay).
enum { LATEST_MAX = 128 };

void remember_latest(int protocol, const std::string &name, const char *json, size_t length)
{
    for (Latest &l : latest[protocol])
        if (l.name == name) {
            latest_bytes -= latest_size(l);
            l.json.assign(json, length);
            latest_bytes += latest_size(l);
            return;
        }
    if (latest[protocol].size() >= LATEST_MAX) {
        latest_bytes -= latest_size(latest[protocol].front());
        latest[protocol].erase(latest[protocol].begin());
    }
    latest[protocol].push_back(Latest{name, std::string(json, length)});
    latest_bytes += latest_size(latest[protocol].back());
}

// The bytes the source's latest message would take in place of what it
// takes now (an eviction the new one may cause is not counted).
long long latest_growth(int protocol, const std::string &name, size_t length)
{
    long long growth = (long long)(name.size() + length);
    for (const Latest &l : latest[protocol])
        if (l.name == name)
            return growth - (long long)latest_size(l);
    return growth;
}

// One source's part of a message.
struct Update {
    std::string owner;
    std::string prefix;  // its variables' names begin with this
    json_t *value;       // borrowed from the message's root; may be null
    std::string name;    // the package or MSDP variable, for the handlers
    std::string json;    // its data as JSON text ($1), when not in `raw`
    const char *raw;     // GMCP: the data as received
    size_t raw_length;
    Checked checked;
};

// Setting one source's variables. A message usually names the same
// variables in the same order as the last one did: while it does, nothing
// about the ownership changes and nothing is allocated for it.
struct Apply {
    Owned *old;
    size_t text_at, number_at;  // how many old names the new ones matched in order
    bool same;
    Owned fresh;  // once the order differs
    bool failed;
};

void note_name(Apply *a, bool number, const std::string &name)
{
    std::vector<std::string> &old_list = number ? a->old->numbers : a->old->texts;
    size_t &at = number ? a->number_at : a->text_at;
    if (a->same) {
        if (at < old_list.size() && old_list[at] == name) {
            at++;
            return;
        }
        a->same = false;
        a->fresh.texts.assign(a->old->texts.begin(), a->old->texts.begin() + (long)a->text_at);
        a->fresh.numbers.assign(a->old->numbers.begin(), a->old->numbers.begin() + (long)a->number_at);
    }
    (number ? a->fresh.numbers : a->fresh.texts).push_back(name);
}

void set_scalar(Apply *a, const std::string &name, json_t *value)
{
    char number_text[64];
    size_t length;
    bool has_number;
    long number;
    const char *text = scalar_text(value, number_text, &length, &has_number, &number);
    NamedVar *var = var_lookup(name.data(), (int)name.size(), VAR_TEXT);
    if (!var)
        var = var_create(name.data(), (int)name.size(), VAR_TEXT);
    if (!var) {
        a->failed = true;
        return;
    }
    var->text = dynstr_copy_bytes(var->text, text, (int)length);
    var_text_set_literal(&var->text, true);  // received text is data, never syntax
    note_name(a, false, name);
    if (!has_number)
        return;
    NamedVar *n = var_lookup(name.data(), (int)name.size(), VAR_NUMBER);
    if (!n)
        n = var_create(name.data(), (int)name.size(), VAR_NUMBER);
    if (!n) {
        a->failed = true;
        return;
    }
    n->number = number;
    note_name(a, true, name);
}

// `path` is the variable name so far; it comes back as it was.
void set_value(Apply *a, std::string &path, json_t *value)
{
    if (a->failed)
        return;
    size_t length = path.size();
    if (json_is_object(value)) {
        const char *key;
        json_t *item;
        json_object_foreach(value, key, item) {
            path += '_';
            append_name_part(path, key, strlen(key));
            set_value(a, path, item);
            path.resize(length);
        }
        return;
    }
    if (json_is_array(value)) {
        size_t index;
        json_t *item;
        json_array_foreach(value, index, item) {
            char digits[32];
            snprintf(digits, sizeof digits, "_%zu", index);
            path += digits;
            set_value(a, path, item);
            path.resize(length);
        }
        return;
    }
    set_scalar(a, path, value);
}

void delete_variable(const std::string &name, int kind)
{
    NamedVar *var = var_lookup(name.data(), (int)name.size(), kind);
    if (var && !var_is_builtin(var, kind))
        var_delete(var, kind);
}

// The old names that are no longer set go, with their variables.
void drop_stale(const std::vector<std::string> &old, const std::vector<std::string> &fresh, int kind)
{
    std::unordered_set<std::string> kept(fresh.begin(), fresh.end());
    for (const std::string &name : old)
        if (!kept.count(name))
            delete_variable(name, kind);
}

// Sets the variables of every update, or nothing when the bounds would be
// passed (one error line).
bool apply_updates(int protocol, std::vector<Update> &updates)
{
    size_t values = 0;
    long long after = (long long)owned_count;
    long long now_bytes = (long long)(owned_bytes + latest_bytes);
    long long after_bytes = now_bytes;
    for (const Update &u : updates) {
        values += u.checked.values;
        auto old = owners.find(u.owner);
        if (old != owners.end()) {
            after -= (long long)(old->second.texts.size() + old->second.numbers.size());
            after_bytes -= (long long)old->second.bytes;
        }
        after += (long long)(u.checked.values + u.checked.numbers);
        after_bytes += (long long)u.checked.bytes;
        after_bytes += latest_growth(protocol, u.name, u.raw ? u.raw_length : u.json.size());
    }
    if (values > OOB_VALUES_MAX) {
        core_message("#%s: too many values in one message; message ignored\n", protocol_names[protocol]);
        return false;
    }
    if (after > OOB_VARIABLES_MAX) {
        core_message("#%s: more than %d variables would hold received data; message ignored\n",
                     protocol_names[protocol], OOB_VARIABLES_MAX);
        return false;
    }
    // A message that leaves less than there is always fits: the budget
    // may have been lowered below what is held.
    if (after_bytes > oob_memory_budget && after_bytes > now_bytes) {
        core_message("#%s: received data would take more than %d bytes (#setvar oobmem); message ignored\n",
                     protocol_names[protocol], oob_memory_budget);
        return false;
    }
    int limit = dynstr_limit;
    dynstr_limit = 0;  // the message's size bound bounds every value
    int saved_error = core_error;
    core_error = 0;
    bool ok = true;
    std::string path;
    for (Update &u : updates) {
        Owned &old = owners[u.owner];
        Apply a = {&old, 0, 0, true, Owned(), false};
        path = u.prefix;
        if (u.value)
            set_value(&a, path, u.value);
        if (a.failed) {
            ok = false;
            break;
        }
        size_t before = old.texts.size() + old.numbers.size();
        owned_bytes = owned_bytes - old.bytes + u.checked.bytes;
        old.bytes = u.checked.bytes;
        if (a.same) {
            if (a.text_at == old.texts.size() && a.number_at == old.numbers.size()) {
                if (old.texts.empty())
                    owners.erase(u.owner);  // a message without values owns nothing
                continue;  // the very same names
            }
            a.fresh.texts.assign(old.texts.begin(), old.texts.begin() + (long)a.text_at);
            a.fresh.numbers.assign(old.numbers.begin(), old.numbers.begin() + (long)a.number_at);
        }
        drop_stale(old.texts, a.fresh.texts, VAR_TEXT);
        drop_stale(old.numbers, a.fresh.numbers, VAR_NUMBER);
        owned_count = owned_count - before + a.fresh.texts.size() + a.fresh.numbers.size();
        a.fresh.bytes = old.bytes;
        if (a.fresh.texts.empty())
            owners.erase(u.owner);  // nothing left to take away later
        else
            old = std::move(a.fresh);
    }
    if (!ok) {
        core_message("#%s: the variables could not be set (%s)\n", protocol_names[protocol],
                     error_messages[core_error > 0 && core_error < ERR_COUNT ? core_error : 0]);
    }
    core_error = saved_error;
    dynstr_limit = limit;
    return ok;
}

std::string json_text_of(json_t *value)
{
    if (!value)
        return std::string();
    char *text = json_dumps(value, JSON_COMPACT | JSON_ENCODE_ANY);
    std::string out = text ? text : "";
    free(text);
    return out;
}

bool refuse(int protocol, const char *why)
{
    core_message("#%s: %s; message ignored\n", protocol_names[protocol], why);
    return false;
}

}  // namespace

void oob_session_reset(void)
{
    pending.clear();
    for (auto &list : latest)
        list.clear();
    for (auto &owner : owners) {
        for (const std::string &name : owner.second.texts)
            delete_variable(name, VAR_TEXT);
        for (const std::string &name : owner.second.numbers)
            delete_variable(name, VAR_NUMBER);
    }
    owners.clear();
    owned_count = 0;
    owned_bytes = 0;
    latest_bytes = 0;
}

long oob_memory_used(void) { return (long)(owned_bytes + latest_bytes); }

bool oob_handle(int protocol, const char *data, int length)
{
    if (protocol < 0 || protocol >= OOB_PROTOCOLS)
        return false;
    if (length > OOB_MESSAGE_MAX)
        return refuse(protocol, "the message is too long");
    // The one rule for NUL in received data: it is dropped where the data
    // enters, so a value or a name never holds one (a reader taking a text
    // as a C string would cut it short, and a captured region with it).
    std::string without_nul;
    if (length > 0 && memchr(data, 0, (size_t)length)) {
        without_nul.reserve((size_t)length);
        for (int i = 0; i < length; i++)
            if (data[i])
                without_nul += data[i];
        data = without_nul.data();
        length = (int)without_nul.size();
    }
    std::vector<Update> updates;
    json_t *root = NULL;
    const char *error = NULL;
    if (protocol == OOB_GMCP) {
        std::string package;
        size_t json_at = 0;
        if (!read_gmcp(data, length, package, &root, &json_at, &error))
            return refuse(protocol, error);
        Update u;
        u.owner = "gmcp " + package;
        u.prefix = "gmcp_";
        append_name_part(u.prefix, package.data(), package.size());
        u.value = root;
        u.name = std::move(package);
        u.raw = data + json_at;
        u.raw_length = (size_t)length - json_at;
        updates.push_back(std::move(u));
    } else {
        Reader r{(const unsigned char *)data, (const unsigned char *)data + length, 0, NULL};
        root = read_msdp_pairs(&r, false);
        if (!root)
            return refuse(protocol, r.error ? r.error : "out of memory");
        if (protocol == OOB_MSDP) {
            const char *key;
            json_t *item;
            json_object_foreach(root, key, item) {
                Update u;
                u.owner = std::string("msdp ") + key;
                u.prefix = "msdp_";
                append_name_part(u.prefix, key, strlen(key));
                u.value = item;
                u.name = key;
                u.json = json_text_of(item);
                u.raw = NULL;
                u.raw_length = 0;
                updates.push_back(std::move(u));
            }
        } else {
            Update u;
            u.owner = "mssp";
            u.prefix = "mssp";
            u.value = root;
            u.name = "MSSP";
            u.json = json_text_of(root);
            u.raw = NULL;
            u.raw_length = 0;
            updates.push_back(std::move(u));
        }
    }
    for (Update &u : updates) {
        u.checked = Checked{0, 0, 0, NULL};
        if (u.value)
            check_value(&u.checked, u.prefix.size(), u.value, 0);
        if (u.checked.error) {
            json_decref(root);
            return refuse(protocol, u.checked.error);
        }
    }
    bool ok = apply_updates(protocol, updates);
    json_decref(root);
    if (!ok)
        return false;
    for (const Update &u : updates) {
        if (u.raw)
            remember_latest(protocol, u.name, u.raw, u.raw_length);
        else
            remember_latest(protocol, u.name, u.json.data(), u.json.size());
    }
    for (const Update &u : updates) {
        if (u.raw)
            oob_run_handlers(protocol, u.name.c_str(), u.raw, (int)u.raw_length);
        else
            oob_run_handlers(protocol, u.name.c_str(), u.json.data(), (int)u.json.size());
    }
    return true;
}

// ---- listings for the commands ---------------------------------------------

void oob_latest_walk(int protocol, void (*fn)(const char *name, const char *json, void *user), void *user)
{
    if (protocol < 0 || protocol >= OOB_PROTOCOLS)
        return;
    for (const Latest &l : latest[protocol])
        fn(l.name.c_str(), l.json.c_str(), user);
}

// ---- sending -----------------------------------------------------------------

// Writes IAC SB option body IAC SE to the connection, doubling IAC bytes
// of the body; a short write is reported.
void oob_send(int handle, unsigned char option, const char *body, int length)
{
    std::string message = "\xff\xfa";
    message += (char)option;
    for (int i = 0; i < length; i++) {
        message += body[i];
        if ((unsigned char)body[i] == 0xff)
            message += body[i];
    }
    message += "\xff\xf0";
    if (net_write(handle, message.data(), (int)message.size()) < (int)message.size()) {
        ConnRow *row = conn_row(handle);
        core_message("#write error on \"%s\": %s\n", row ? row->id : "?", net_error(handle));
    }
}

static std::string trimmed_blanks(std::string s)
{
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return std::string();
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// The list is the player's setting, kept with the handlers; sending it is
// the session's part.
void oob_send_supports(int handle)
{
    const std::string list_text = oob_gmcp_supports();
    json_t *list = json_array();
    size_t start = 0;
    while (start <= list_text.size()) {
        size_t comma = list_text.find(',', start);
        if (comma == std::string::npos)
            comma = list_text.size();
        std::string item = trimmed_blanks(list_text.substr(start, comma - start));
        if (!item.empty())
            json_array_append_new(list, json_string(item.c_str()));
        start = comma + 1;
    }
    char *dumped = json_dumps(list, JSON_COMPACT);
    std::string text = std::string("Core.Supports.Set ") + (dumped ? dumped : "[]");
    free(dumped);
    json_decref(list);
    oob_send(handle, TELOPT_GMCP, text.data(), (int)text.size());
}

void oob_gmcp_started(ConnRow *row)
{
    json_t *hello = json_pack("{s:s, s:s}", "client", "Brackle", "version", BRACKLE_VERSION);
    std::string text = "Core.Hello " + json_text_of(hello);
    json_decref(hello);
    oob_send(row->handle, TELOPT_GMCP, text.data(), (int)text.size());
    oob_send_supports(row->handle);
}
