// Out-of-band messages: collecting them in the decoder, reading them into
// values, turning the values into session variables and running handlers.
// GMCP's JSON is read by jansson; MSDP and MSSP are read into the same
// jansson values, so one walk names the variables of all three.
#include "core/oob.h"

#include <jansson.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/dispatch.h"
#include "core/literal.h"
#include "core/oob_handlers.h"
#include "core/params.h"
#include "core/state.h"
#include "core/variables.h"
#include "net/net.h"

// Indexed by protocol number, so the order must match the OOB_* values; every message and error
// line names its protocol from here.
static const char *const protocol_names[OOB_PROTOCOLS] = {"gmcp", "msdp", "mssp"};

// Maps a telnet option byte to its protocol number, or -1 for any option that is not one of the
// three.
int oob_protocol_of(unsigned char option)
{
    switch (option) {
    case TELOPT_GMCP: return OOB_GMCP;
    case TELOPT_MSDP: return OOB_MSDP;
    case TELOPT_MSSP: return OOB_MSSP;
    }
    return -1;
}

// One bit per protocol, e.g. protocol 1 gives 2, so a set of accepted protocols fits in one int.
int oob_accepted_bit(int protocol) { return 1 << protocol; }

// True for names in the three prefixes that received data writes into; the prefixes match the ones
// oob_handle and walk_value build.
bool oob_variable_name(const char *name)
{
    return !strncmp(name, "gmcp_", 5) || !strncmp(name, "msdp_", 5) || !strncmp(name, "mssp_", 5);
}

// ---- collecting ----------------------------------------------------------

void oob_collect_start(ConnRow *row, int protocol)
{
    // Stores the protocol plus one, so zero means "not collecting" and oob_collect can test it
    // directly.
    row->oob_collecting = (unsigned char)(protocol + 1);
    row->oob_length = 0;
    row->oob_overflow = 0;
}

void oob_collect(ConnRow *row, const unsigned char *bytes, int length)
{
    // Bytes outside a subnegotiation, and empty or negative lengths, are dropped.
    if (!row->oob_collecting || length <= 0)
        return;
    // The bound is tested as a subtraction so the sum cannot overflow; once set, overflow swallows
    // the rest of the message until oob_collect_end.
    if (row->oob_overflow || length > OOB_MESSAGE_MAX - row->oob_length) {
        row->oob_overflow = 1;
        return;
    }
    // The buffer grows by doubling from 1024, e.g. 3000 bytes into an empty row gives 1024, 2048,
    // then 4096. A failed realloc keeps the old buffer and marks the message as overflowed.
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
    // The stored value is protocol plus one, so zero (not collecting) yields -1 and is rejected
    // below.
    int protocol = row->oob_collecting - 1;
    row->oob_collecting = 0;
    // Collecting is cleared before this check, so an end with no start only resets the flag.
    if (protocol < 0 || protocol >= OOB_PROTOCOLS)
        return;
    if (row->oob_overflow)
        core_message("#%s: a message longer than %d bytes was ignored\n", protocol_names[protocol], OOB_MESSAGE_MAX);
    else
        oob_queue(protocol, row->oob_data, row->oob_length);
    // Length and overflow are reset after queueing; oob_queue has already copied the bytes into
    // the queue.
    row->oob_length = 0;
    row->oob_overflow = 0;
    // A large message's room is not kept for the rest of the session.
    if (row->oob_capacity > 16384) {
        free(row->oob_data);
        row->oob_data = NULL;
        row->oob_capacity = 0;
    }
}

// Frees the buffer and zeroes every collecting field, so the row can start a new message from
// scratch.
void oob_row_release(ConnRow *row)
{
    free(row->oob_data);
    row->oob_data = NULL;
    row->oob_capacity = row->oob_length = 0;
    row->oob_collecting = row->oob_overflow = 0;
}

// ---- the queue -----------------------------------------------------------

namespace {

// A received message waiting to be handled, owning its own copy of the bytes.
struct Pending {
    int protocol;
    std::string bytes;
};

// Filled by oob_collect_end and emptied only by oob_run_pending or oob_session_reset.
std::vector<Pending> pending;

}  // namespace

void oob_queue(int protocol, const char *data, int length)
{
    // A null data pointer queues an empty message, whatever length says.
    pending.push_back(Pending{protocol, std::string(data ? data : "", data ? (size_t)length : 0)});
}

bool oob_pending(void) { return !pending.empty(); }

void oob_run_pending(void)
{
    // Handlers may receive more (#emulate does not, but a nested read
    // could): take the queue first.
    std::vector<Pending> batch;
    // Swapping empties the queue before any handler runs, so a message queued during the loop
    // waits for the next call and the loop's vector is never changed under it.
    batch.swap(pending);
    for (const Pending &p : batch)
        oob_handle(p.protocol, p.bytes.data(), (int)p.bytes.size());
}

// ---- reading messages into values ----------------------------------------

namespace {

// The MSDP control bytes; any other byte is part of a name or value.
enum : unsigned char { MSDP_VAR = 1, MSDP_VAL = 2, MSDP_TABLE_OPEN = 3, MSDP_TABLE_CLOSE = 4, MSDP_ARRAY_OPEN = 5,
                       MSDP_ARRAY_CLOSE = 6 };

// Cursor over one MSDP message; depth counts open tables and arrays, and error, once set, stops
// every reader function.
struct Reader {
    const unsigned char *p;
    const unsigned char *end;
    int depth;
    const char *error;
};

// Relies on the six control values being consecutive, 1 through 6.
bool is_msdp_control(unsigned char c) { return c >= MSDP_VAR && c <= MSDP_ARRAY_CLOSE; }

// Bytes up to the next control byte, as a jansson string (UTF-8 checked by
// jansson; a name or value in another encoding is refused).
json_t *read_msdp_text(Reader *r)
{
    // The text may be empty, e.g. VAR directly followed by VAL gives an empty name.
    const unsigned char *start = r->p;
    while (r->p < r->end && !is_msdp_control(*r->p))
        r->p++;
    // json_stringn returns null on invalid UTF-8, and that is reported as a read error.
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
    // A null table (out of memory) skips the loop and returns the null table.
    json_t *table = json_object();
    while (table && !r->error) {
        if (r->p >= r->end) {
            if (in_table)
                r->error = "a table is not closed";
            break;
        }
        // Outside a table a TABLE_CLOSE is not special and fails the VAR test below.
        if (*r->p == MSDP_TABLE_CLOSE && in_table) {
            r->p++;
            break;
        }
        if (*r->p != MSDP_VAR) {
            r->error = "VAR expected";
            break;
        }
        // Skips the VAR byte. A repeated name later replaces the earlier value in the object.
        r->p++;
        json_t *name = read_msdp_text(r);
        if (!name)
            break;
        // e.g. VAR HEALTH VAL 10 VAL 20 gives value "10" after the first VAL, then the array
        // ["10","20"] after the second.
        json_t *value = NULL;   // the first VAL
        json_t *array = NULL;   // made at the second
        // Stops at the first byte that is not VAL, which must then be VAR, TABLE_CLOSE or the end.
        while (!r->error && r->p < r->end && *r->p == MSDP_VAL) {
            r->p++;
            json_t *item = read_msdp_value(r);
            if (!item)
                break;
            if (!value) {
                value = item;
                continue;
            }
            // The array takes over the first value's reference, and value then points at the array
            // so one decref frees both.
            if (!array) {
                array = json_array();
                json_array_append_new(array, value);
                value = array;
            }
            json_array_append_new(array, item);
        }
        // A VAR with no VAL at all becomes the empty string.
        if (!r->error && !value)
            value = json_string("");
        // On any error the partial value and the name are released here and the table below, so a
        // failed message leaves nothing allocated.
        if (r->error || !value) {
            json_decref(value);
            json_decref(name);
            if (!r->error)
                r->error = "out of memory";
            break;
        }
        // jansson copies the key, so the name string can be released straight after.
        json_object_set_new(table, json_string_value(name), value);
        json_decref(name);
    }
    if (r->error) {
        json_decref(table);
        return NULL;
    }
    return table;
}

// Reads one value after a VAL: a nested table, a nested array, or plain text.
json_t *read_msdp_value(Reader *r)
{
    if (r->p < r->end && (*r->p == MSDP_TABLE_OPEN || *r->p == MSDP_ARRAY_OPEN)) {
        // Depth rises before nesting and falls on every return path below, so sibling tables do
        // not add up.
        if (++r->depth > OOB_DEPTH_MAX) {
            r->error = "tables and arrays nested too deep";
            return NULL;
        }
        json_t *value;
        // The open byte is consumed here whichever kind it is.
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
        // Reached on success and on error; error values are already null.
        r->depth--;
        return value;
    }
    return read_msdp_text(r);
}

// GMCP: "Package.Name" then optionally a blank and a JSON value.
bool read_gmcp(const char *data, int length, std::string &package, json_t **value, std::string &json_text,
               const char **error)
{
    // Only the first blank splits the message; later blanks belong to the JSON.
    const char *space = (const char *)memchr(data, ' ', (size_t)length);
    int name_length = space ? (int)(space - data) : length;
    // Checks the package name's length first, then that each byte is printable (33 to 126 or above
    // 127).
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
    json_text.clear();
    // "Core.Ping" with no blank gives the package and no value.
    if (!space)
        return true;
    const char *json = space + 1;
    size_t json_length = (size_t)(data + length - json);
    json_text.assign(json, json_length);
    // A trailing blank with nothing after it, e.g. "Char.Vitals ", is a package with empty JSON
    // text and a null value.
    if (json_length == 0)
        return true;
    // JSON_DECODE_ANY lets the data be a bare string, number or literal, not only an object or
    // array.
    json_error_t failure;
    *value = json_loadb(json, json_length, JSON_DECODE_ANY, &failure);
    if (!*value) {
        *error = "the data is not valid JSON";
        return false;
    }
    return true;
}

// ---- values into variables ------------------------------------------------

struct Value {
    // Full variable name, e.g. gmcp_Char_Vitals_hp.
    std::string name;
    std::string text;
    // When set, the value also makes a number variable of the same name.
    bool has_number;
    long number;
};

// Gathers the leaf values of one source; the first error stops the rest of the walk.
struct Walk {
    std::vector<Value> values;
    const char *error;
};

// Every byte outside letters, digits and underscore becomes an underscore, e.g. "Char.Vitals"
// appends Char_Vitals.
void append_name_part(std::string &name, const char *part, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)part[i];
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        name += keep ? (char)c : '_';
    }
}

// Saturates at the 32-bit int range, e.g. 3000000000 becomes 2147483647.
long clamp_to_int(long long value)
{
    return value > 2147483647LL ? 2147483647L : value < -2147483648LL ? -2147483647L - 1 : (long)value;
}

// A text that is a whole decimal integer (an optional sign, digits) also
// sets the number: servers send vitals as "4500" as often as 4500.
bool integer_text(const char *text, size_t length, long *number)
{
    // "+42" and "-7" are integers, but "-" alone, "" and "4.5" are not.
    size_t i = 0;
    if (length > 0 && (text[0] == '-' || text[0] == '+'))
        i = 1;
    // Refusing more than 18 digits keeps the long long below overflow before clamping.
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

// Objects and arrays are flattened into one value per leaf, named by path, e.g.
// {"exits":["n","s"]} under gmcp_Room gives gmcp_Room_exits_0 and gmcp_Room_exits_1.
void walk_value(Walk *w, const std::string &name, json_t *value, int depth)
{
    if (w->error)
        return;
    // Depth and name length are checked at every node, so a deep or wide tree stops at the first
    // node past a bound.
    if (depth > OOB_DEPTH_MAX) {
        w->error = "tables and arrays nested too deep";
        return;
    }
    if (name.size() > OOB_NAME_MAX) {
        w->error = "a variable name would be too long";
        return;
    }
    // Each key is added to its own copy of the name, so siblings do not see each other's suffixes.
    if (json_is_object(value)) {
        const char *key;
        json_t *item;
        json_object_foreach(value, key, item) {
            std::string sub = name;
            sub += '_';
            append_name_part(sub, key, strlen(key));
            walk_value(w, sub, item, depth + 1);
        }
        return;
    }
    if (json_is_array(value)) {
        size_t index;
        json_t *item;
        json_array_foreach(value, index, item) {
            walk_value(w, name + "_" + std::to_string(index), item, depth + 1);
        }
        return;
    }
    // Only leaves count toward the limit, including nulls.
    if ((int)w->values.size() >= OOB_VALUES_MAX) {
        w->error = "too many values in one message";
        return;
    }
    // A null leaf keeps the empty text and no number, so it still sets an empty text variable.
    Value v{name, std::string(), false, 0};
    char number[64];
    switch (json_typeof(value)) {
    case JSON_STRING:
        v.text.assign(json_string_value(value), json_string_length(value));
        // String vitals such as "4500" get the number 4500 as well.
        v.has_number = integer_text(v.text.data(), v.text.size(), &v.number);
        break;
    case JSON_INTEGER:
        snprintf(number, sizeof number, "%" JSON_INTEGER_FORMAT, json_integer_value(value));
        v.text = number;
        v.has_number = true;
        v.number = clamp_to_int(json_integer_value(value));
        break;
    case JSON_REAL: {
        double d = json_real_value(value);
        snprintf(number, sizeof number, "%.15g", d);
        v.text = number;
        v.has_number = true;
        // Reals are truncated toward zero and saturated, e.g. 12.9 gives 12 with the text "12.9".
        v.number = d >= 2147483647.0 ? 2147483647L : d <= -2147483648.0 ? -2147483647L - 1 : (long)d;
        break;
    }
    case JSON_TRUE:
    case JSON_FALSE:
        // Booleans give the text true or false and the number 1 or 0.
        v.text = json_is_true(value) ? "true" : "false";
        v.has_number = true;
        v.number = json_is_true(value) ? 1 : 0;
        break;
    default:  // null
        break;
    }
    w->values.push_back(std::move(v));
}

// Which variables each source (a GMCP package, an MSDP variable, the MSSP
// table) set last, so a message that no longer holds a value takes its
// variable away: a room with two exits after one with four leaves no
// exits_2 behind.
struct Owned {
    std::vector<std::string> texts;
    std::vector<std::string> numbers;
};
// Keyed by owner strings such as "gmcp Room.Info", "msdp HEALTH" or "mssp".
std::unordered_map<std::string, Owned> owners;
// Kept equal to the sum of texts and numbers sizes over owners; apply_updates checks it against
// OOB_VARIABLES_MAX.
size_t owned_count;  // variables named in owners, text and number counted apart

// The latest data of each source, for the listings.
struct Latest {
    std::string name;
    std::string json;
};
// One list per protocol, in the order sources first appeared.
std::vector<Latest> latest[OOB_PROTOCOLS];

// A server inventing package names must not fill the memory: past this
// many sources the oldest is forgotten (its variables stay).
enum { LATEST_MAX = 128 };

// A known source's JSON is replaced in place and keeps its position; a new one is appended.
void remember_latest(int protocol, const std::string &name, const std::string &json)
{
    for (Latest &l : latest[protocol])
        if (l.name == name) {
            l.json = json;
            return;
        }
    // Dropping the front removes the longest-held source.
    if (latest[protocol].size() >= LATEST_MAX)
        latest[protocol].erase(latest[protocol].begin());
    latest[protocol].push_back(Latest{name, json});
}

// A source's variables after this message.
struct Update {
    // The owners key this source's variables are recorded under.
    std::string owner;
    std::vector<Value> values;
    std::string name;  // the package or MSDP variable, for the handlers
    std::string json;  // its data as JSON text ($1)
};

// Reuses an existing text variable of this name or creates one; false only when creation fails.
bool set_text(const Value &v)
{
    NamedVar *var = var_lookup(v.name.data(), (int)v.name.size(), VAR_TEXT);
    if (!var)
        var = var_create(v.name.data(), (int)v.name.size(), VAR_TEXT);
    if (!var)
        return false;
    var->text = dynstr_copy_bytes(var->text, v.text.data(), (int)v.text.size());
    var_text_set_literal(&var->text, true);  // received text is data, never syntax
    return true;
}

bool set_number(const Value &v)
{
    NamedVar *var = var_lookup(v.name.data(), (int)v.name.size(), VAR_NUMBER);
    if (!var)
        var = var_create(v.name.data(), (int)v.name.size(), VAR_NUMBER);
    if (!var)
        return false;
    var->number = v.number;
    return true;
}

// Built-in variables are never deleted, even if received data set them.
void delete_variable(const std::string &name, int kind)
{
    NamedVar *var = var_lookup(name.data(), (int)name.size(), kind);
    if (var && !var_is_builtin(var, kind))
        var_delete(var, kind);
}

// Sets the variables of every update, or nothing when the bounds would be
// passed (one error line).
bool apply_updates(int protocol, std::vector<Update> &updates)
{
    // Predicts the owned count after the message: each owner's old names leave, and each new value
    // adds one, or two when it has a number. e.g. 10 owned, an owner with 3 texts and 2 numbers,
    // and 4 new values of which 2 are numeric gives 10 - 5 + 6 = 11.
    size_t values = 0;
    long long after = (long long)owned_count;
    for (const Update &u : updates) {
        values += u.values.size();
        auto old = owners.find(u.owner);
        if (old != owners.end())
            after -= (long long)(old->second.texts.size() + old->second.numbers.size());
        for (const Value &v : u.values)
            after += v.has_number ? 2 : 1;
    }
    // Both bounds are checked before any variable changes, so a refused message leaves every
    // variable as it was.
    if (values > OOB_VALUES_MAX) {
        core_message("#%s: too many values in one message; message ignored\n", protocol_names[protocol]);
        return false;
    }
    if (after > OOB_VARIABLES_MAX) {
        core_message("#%s: more than %d variables would hold received data; message ignored\n",
                     protocol_names[protocol], OOB_VARIABLES_MAX);
        return false;
    }
    int limit = dynstr_limit;
    dynstr_limit = 0;  // the message's size bound bounds every value
    // The caller's error is saved and restored, so a failure while setting is reported here and
    // does not leak out.
    int saved_error = core_error;
    core_error = 0;
    bool ok = true;
    for (Update &u : updates) {
        // The sets remove duplicate names, since an array index name can repeat an object key name
        // after append_name_part.
        Owned fresh;
        std::unordered_set<std::string> texts, numbers;
        for (const Value &v : u.values) {
            if (!set_text(v) || (v.has_number && !set_number(v))) {
                ok = false;
                break;
            }
            // On a failed set the loop breaks before this owner's old names are removed, so its
            // earlier variables are kept.
            if (texts.insert(v.name).second)
                fresh.texts.push_back(v.name);
            if (v.has_number && numbers.insert(v.name).second)
                fresh.numbers.push_back(v.name);
        }
        if (!ok)
            break;
        // Names the owner held before but no longer sends are deleted, e.g. exits_2 and exits_3
        // when a room drops from four exits to two.
        Owned &old = owners[u.owner];
        // The old counts are taken out before the new ones are added, keeping owned_count equal to
        // the sum over owners.
        owned_count -= old.texts.size() + old.numbers.size();
        for (const std::string &name : old.texts)
            if (!texts.count(name))
                delete_variable(name, VAR_TEXT);
        for (const std::string &name : old.numbers)
            if (!numbers.count(name))
                delete_variable(name, VAR_NUMBER);
        owned_count += fresh.texts.size() + fresh.numbers.size();
        // Every value makes a text variable, so no texts means no numbers either, and the entry
        // can go.
        if (fresh.texts.empty())
            owners.erase(u.owner);  // nothing left to take away later
        else
            old = std::move(fresh);
    }
    if (!ok) {
        core_message("#%s: the variables could not be set (%s)\n", protocol_names[protocol],
                     error_messages[core_error < ERR_COUNT ? core_error : 0]);
    }
    // Both globals are restored on success and on failure.
    core_error = saved_error;
    dynstr_limit = limit;
    return ok;
}

// A null value, such as a GMCP package without data, gives empty text.
std::string json_text_of(json_t *value)
{
    if (!value)
        return std::string();
    // JSON_ENCODE_ANY allows a bare string or number at the top, as MSDP values often are.
    char *text = json_dumps(value, JSON_COMPACT | JSON_ENCODE_ANY);
    std::string out = text ? text : "";
    free(text);
    return out;
}

// Always false, so callers can return its result directly.
bool refuse(int protocol, const char *why)
{
    core_message("#%s: %s; message ignored\n", protocol_names[protocol], why);
    return false;
}

}  // namespace

// Drops queued messages and listings and deletes every variable received data created, so a new
// session starts with none.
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
}

// Reads one message into values, sets the variables as one step, records the latest data, then
// runs handlers; any read or bound failure returns false with nothing changed.
bool oob_handle(int protocol, const char *data, int length)
{
    if (protocol < 0 || protocol >= OOB_PROTOCOLS)
        return false;
    // The same bound as collecting, also applied to messages that reach here by other paths.
    if (length > OOB_MESSAGE_MAX)
        return refuse(protocol, "the message is too long");
    std::vector<Update> updates;
    json_t *root = NULL;
    const char *error = NULL;
    // GMCP carries one package per message and so makes one update.
    if (protocol == OOB_GMCP) {
        std::string package, json;
        if (!read_gmcp(data, length, package, &root, json, &error))
            return refuse(protocol, error);
        Update u;
        // The owner keeps the package exactly as sent, while the variable name below has its
        // punctuation replaced; two packages that differ only in punctuation share variable names
        // but not owners.
        u.owner = "gmcp " + package;
        u.name = package;
        u.json = json;
        std::string name = "gmcp_";
        // The package is a name part, so "Char.Vitals" yields the prefix gmcp_Char_Vitals.
        append_name_part(name, package.data(), package.size());
        Walk w{{}, NULL};
        if (root)
            walk_value(&w, name, root, 0);
        json_decref(root);
        if (w.error)
            return refuse(protocol, w.error);
        u.values = std::move(w.values);
        updates.push_back(std::move(u));
    } else {
        // MSDP and MSSP share the VAR and VAL reader; only how the top-level table is split
        // differs.
        Reader r{(const unsigned char *)data, (const unsigned char *)data + length, 0, NULL};
        root = read_msdp_pairs(&r, false);
        if (!root)
            return refuse(protocol, r.error ? r.error : "out of memory");
        const char *key;
        json_t *item;
        // Each top-level MSDP variable is its own source, so a message updating HEALTH leaves
        // other variables' data alone.
        if (protocol == OOB_MSDP) {
            json_object_foreach(root, key, item) {
                Update u;
                // The owner and the handler name keep the key as sent; only the variable name is
                // rewritten.
                u.owner = std::string("msdp ") + key;
                u.name = key;
                u.json = json_text_of(item);
                std::string name = "msdp_";
                append_name_part(name, key, strlen(key));
                Walk w{{}, NULL};
                walk_value(&w, name, item, 0);
                if (w.error) {
                    json_decref(root);
                    return refuse(protocol, w.error);
                }
                u.values = std::move(w.values);
                updates.push_back(std::move(u));
            }
        } else {
            // MSSP replaces the whole table at once, so it has one owner.
            Update u;
            u.owner = "mssp";
            u.name = "MSSP";
            u.json = json_text_of(root);
            Walk w{{}, NULL};
            walk_value(&w, "mssp", root, 0);
            if (w.error) {
                json_decref(root);
                return refuse(protocol, w.error);
            }
            u.values = std::move(w.values);
            updates.push_back(std::move(u));
        }
        json_decref(root);
    }
    // Handlers run only after every variable is set, so any handler sees the whole message's
    // values.
    if (!apply_updates(protocol, updates))
        return false;
    // Latest data is recorded only for messages that were applied.
    for (const Update &u : updates)
        remember_latest(protocol, u.name, u.json);
    // The handler gets the JSON text and its length, which may be empty for a GMCP package without
    // data.
    for (const Update &u : updates)
        oob_run_handlers(protocol, u.name.c_str(), u.json.data(), (int)u.json.size());
    return true;
}

// ---- listings for the commands ---------------------------------------------

void oob_latest_walk(int protocol, void (*fn)(const char *name, const char *json, void *user), void *user)
{
    // Calls fn for each source's latest data, oldest source first.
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
    // Every 0xff byte of the body is sent twice, so the body cannot end the subnegotiation early.
    std::string message = "\xff\xfa";
    message += (char)option;
    for (int i = 0; i < length; i++) {
        message += body[i];
        if ((unsigned char)body[i] == 0xff)
            message += body[i];
    }
    message += "\xff\xf0";
    // A short or failed write is only reported; the message is not retried.
    if (net_write(handle, message.data(), (int)message.size()) < (int)message.size()) {
        ConnRow *row = conn_row(handle);
        core_message("#write error on \"%s\": %s\n", row ? row->id : "?", net_error(handle));
    }
}

// Sends the client hello as a Core.Hello package and then the supported package list; it runs once
// GMCP is active on the row.
void oob_gmcp_started(ConnRow *row)
{
    json_t *hello = json_pack("{s:s, s:s}", "client", "Brackle", "version", BRACKLE_VERSION);
    std::string text = "Core.Hello " + json_text_of(hello);
    json_decref(hello);
    oob_send(row->handle, TELOPT_GMCP, text.data(), (int)text.size());
    oob_send_supports(row->handle);
}
