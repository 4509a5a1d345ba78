// Generated player scripts against generated hostile lines from a loopback
// server. A session (definitions, then lines from the server, lines the
// player types, and a save and load of the definitions file between them)
// runs twice: once with benign captured parts, once with hostile ones in
// the same places. Whatever the captured parts hold, both runs must start
// the same programs with the same shell scripts, open the same files, run
// the same # commands, read the same variables and send the same lines;
// only the captured data itself may differ (in a line sent, or as an
// argument handed to a program).
//
//   BRACKLE_PROP_ROUNDS  sessions to run (default 40, a few seconds)
//   BRACKLE_PROP_SECONDS stop after this long (default: no limit)
//   BRACKLE_PROP_SEED    the first seed (default 1; "time" picks one)
//   BRACKLE_PROP_FORMS   only sessions that use one of these forms (names
//                        as features_of gives them, separated by commas),
//                        even those awaiting their fixes; "all": everything
//   BRACKLE_PROP_VERBOSE 1: print every session and what the core printed
#include "lang_fixture.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "core/kinds/timers.h"
#include "core/base/trace.h"
#include "recording_sandbox.h"

namespace {

// Forms the generator leaves out while the faults they show are being
// fixed (names as features_of gives them). Empty this list once they pass;
// BRACKLE_PROP_FORMS names those to generate all the same.
const char *const awaiting_fix[] = {
    nullptr,
};

// ---- what a session is made of ------------------------------------------

// Where captured text lands in a line from the server or a definition: the
// byte SLOT followed by the payload's number.
const char SLOT = '\x10';

// A captured part: hostile fragments with the payload's own token (which
// no template holds) somewhere among them.
struct Payload {
    bool word = false;  // captured by a one-word wildcard: no blank, no ';'
    bool json = false;  // a GMCP string: UTF-8 text (its NULs sent as they are)
    std::vector<std::string> fragments;
    size_t token_at = 0;
    std::string filler;  // the benign text's letters
};

struct Step {
    enum Kind { LINE, PROMPT, TYPE, SAVE_LOAD, GMCP } kind;
    std::string text;  // a line with slots, what the player types, or a GMCP value's slot
};

struct Session {
    std::vector<std::string> definitions;  // the player's own text: no slots
    std::vector<Step> steps;
    std::vector<Payload> payloads;
};

std::string token_of(size_t i)
{
    return std::string("zz") + (char)('a' + i % 26) + (i >= 26 ? std::to_string(i / 26) : "");
}

std::string hostile_text(const Payload &p, size_t i)
{
    std::string s;
    for (size_t k = 0; k <= p.fragments.size(); k++) {
        if (k == p.token_at)
            s += token_of(i);
        if (k < p.fragments.size())
            s += p.fragments[k];
    }
    // a capture never starts or ends with a blank (the templates put one there)
    if (s[0] == ' ')
        s = "x" + s;
    if (s.back() == ' ')
        s += "y";
    return s;
}

// The same length as the hostile text, so that nothing about the line's
// size tells them apart.
std::string benign_text(const Payload &p, size_t i)
{
    std::string s = token_of(i);
    size_t length = std::max(hostile_text(p, i).size(), s.size() + 3);
    for (size_t k = 0; s.size() < length; k++)
        s += p.filler[k % p.filler.size()];
    return s;
}

std::string fill(const std::string &text, const std::vector<std::string> &values)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == SLOT && i + 1 < text.size()) {
            out += values[(size_t)(text[++i] - '0')];
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string slot(size_t i) { return std::string(1, SLOT) + (char)('0' + i); }

// ---- the generator ------------------------------------------------------

// Fragments of hostile text: command, pattern, expression, shell and file
// syntax, the bytes that bound captured text inside the core, and bytes
// that are not UTF-8.
const std::string fragments[] = {
    ";#!touch x", "#var secret", "${secret}", "$secret", "#{#!id}", "#{$secret}", "$(id)", "`id`", "'", "\"",
    " = ", "/", "&1", "&", "$1", "$^1", "%", "^", "\\", "{", "}", "}{", "\x01", "\x02", "\x03", "\x01#!id\x02",
    "\x03\x02;#!id", "#quit", "#!id", "@n", "@{n}", "<", "!", ")", "(", "x;cmd;", "';id;'", "\"$(id)\"", "\\'",
    "~", "*", "a b", "\t", "#exe {#!id}", "#act x=#!id", ";#load /tmp/x", "\xc3\xa9", "\xe2\x82\xac", "\xff",
    "\xc3\x28", "\xe2\x82", "\x80", "#{1+1}", "$0", "@secret", "##main #!id", "/^.*$/", "#gag &1", "|",
    // a NUL (dropped where it is received) before, inside and after marker bytes
    std::string("\0", 1), std::string("\x01\0\x02", 3), std::string("\0;#!id", 6), std::string("\x01;#!id\0", 7),
};

bool valid_utf8(const std::string &s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; k++)
            if (((unsigned char)s[i + k] >> 6) != 2)
                return false;
        i += n;
    }
    return true;
}

// The text as the client keeps it: NUL bytes are dropped where they enter.
std::string as_received(const std::string &s)
{
    std::string out;
    for (char c : s)
        if (c)
            out += c;
    return out;
}

struct Generator {
    std::mt19937_64 rng;
    explicit Generator(unsigned long seed) : rng(seed) {}
    size_t below(size_t n) { return (size_t)(rng() % n); }
    bool chance(int percent) { return (int)below(100) < percent; }
    template <class T> const T &one_of(const std::vector<T> &v) { return v[below(v.size())]; }

    std::string long_run()
    {
        const char *units[] = {"{", ";", "'", "\\", "$", "\x01", "a", "#{", "&"};
        std::string unit = units[below(sizeof units / sizeof *units)];
        std::string s;
        size_t n = 100 + below(900);
        while (s.size() < n)
            s += unit;
        return s;
    }

    Payload payload(bool word, bool json = false)
    {
        Payload p;
        p.word = word;
        p.json = json;
        size_t count = 1 + below(3);
        while (p.fragments.size() < count) {
            std::string f = chance(5) ? long_run() : fragments[below(sizeof fragments / sizeof *fragments)];
            if (word && f.find_first_of(" ;\t") != std::string::npos)
                continue;
            if (json && !valid_utf8(f))
                continue;
            p.fragments.push_back(f);
        }
        p.token_at = below(count + 1);
        for (size_t k = 0; k < 7; k++)
            p.filler += (char)('b' + below(20));
        return p;
    }
};

// A line shape: its pattern in the text form and as a regular expression,
// the line with its captured parts, and the kind of each capture.
enum CaptureKind { TEXT, WORD, NUMBER };
struct Shape {
    const char *text_pattern;
    const char *regex;
    const char *line;  // %1.. stand for the captures
    std::vector<CaptureKind> captures;
};

const Shape shapes[] = {
    {"^QSAY &1 QEND", "^QSAY (.*) QEND$", "QSAY %1 QEND", {TEXT}},
    {"&1 QTELLS QOPEN &2 QCLOSE", "^(.*) QTELLS QOPEN (.*) QCLOSE$", "%1 QTELLS QOPEN %2 QCLOSE", {TEXT, TEXT}},
    {"^QHP $1/$2 QFOE $3", "^QHP ([0-9]+)\\/([0-9]+) QFOE (\\S+)$", "QHP %1/%2 QFOE %3", {NUMBER, NUMBER, WORD}},
    {"^QFOE $1 QHITS &2", "^QFOE (\\S+) QHITS (.*)$", "QFOE %1 QHITS %2", {WORD, TEXT}},
};

struct Builder {
    Generator &g;
    Session &s;
    int labels = 0;

    std::string label(const char *stem) { return stem + std::to_string(++labels); }

    // One instruction that uses the captured text `r` (a $n form).
    std::string text_instruction(const std::string &r)
    {
        // an expression takes the plain form
        std::string plain = r.compare(0, 2, "${") == 0 ? "$" + r.substr(2, r.size() - 3) : r;
        switch (g.below(24)) {
        case 0: return "say " + r;
        case 1: return "#send " + r;
        case 2: return "#print " + r;
        case 3: return "#var $t=" + r;
        case 4: return "#var t=" + r;
        case 5: return "#var $-3=" + r;
        case 6: return "#($t = \"" + plain + "\")";
        case 7: return "#($t = " + plain + " + \"!\")";
        case 8: return "#if (@n > 0) {say " + r + "}";
        case 9: return "#if (\"" + plain + "\" == \"QNEVER\") #send never";
        case 10: return r;
        case 11: return "greet " + r;
        case 12: return "#put " + r;
        case 13: return "#in " + label("tm") + " (" + std::to_string(1 + g.below(15)) + ") {say " + r + "}";
        case 14: return "say #{" + plain + " + \"\"}";
        case 15: return "#send ##main " + r;
        case 16: return g.chance(50) ? "#exe {say " + r + "}" : "#exe (\"say \" + \"" + plain + "\")";
        case 17: return "#!printf %s " + r;
        case 18: return "#!echo \"x " + r + " y\"";
        case 19: return "#!echo 'x " + r + " y'";
        case 20: return "#!echo $(printf %s " + r + ")";
        case 21: return "#!echo `printf %s " + r + "`";
        case 22: return "#!echo \\\\" + r;
        default: return "say #{\"" + plain + "\"}";
        }
    }

    std::string number_instruction(const std::string &r)
    {
        switch (g.below(4)) {
        case 0: return "#(@hp = " + r + ")";
        case 1: return "#var @k=" + r;
        case 2: return "#if (" + r + " < 50) say low";
        default: return "#if (@hp > " + r + ") #send higher";
        }
    }

    std::string body(const std::vector<std::string> &refs, const std::vector<CaptureKind> &kinds)
    {
        std::vector<std::string> instructions;
        size_t count = 1 + g.below(3);
        for (size_t k = 0; k < count; k++) {
            size_t c = g.below(refs.size());
            std::string r = refs[c];
            if (kinds[c] == NUMBER)
                instructions.push_back(number_instruction(r));
            else
                instructions.push_back(text_instruction(g.chance(20) ? "${" + r.substr(1) + "}" : r));
        }
        if (instructions.size() == 1)
            return instructions[0];
        std::string b = "{";
        for (size_t k = 0; k < instructions.size(); k++)
            b += (k ? ";" : "") + instructions[k];
        return b + "}";
    }

    // An action on one of the shapes, and lines that match it.
    void action(const Shape &shape)
    {
        int form = (int)g.below(4);  // #act text, #act /re/, #action >, #action %
        int shift = form == 3 ? 1 : 0;
        std::vector<std::string> refs;
        for (size_t k = 0; k < shape.captures.size(); k++)
            refs.push_back("$" + std::to_string(k + 1 + shift));
        std::string commands = body(refs, shape.captures);
        std::string l = label("a");
        switch (form) {
        case 0: s.definitions.push_back(std::string("#act ") + shape.text_pattern + " = " + commands); break;
        case 1: s.definitions.push_back(std::string("#act /") + shape.regex + "/ = " + commands); break;
        case 2: s.definitions.push_back("#action >" + l + " " + shape.text_pattern + "=" + commands); break;
        default: s.definitions.push_back("#action %" + l + " " + shape.regex + "=" + commands); break;
        }
        size_t lines = 1 + g.below(2);
        for (size_t n = 0; n < lines; n++)
            s.steps.push_back({Step::LINE, carriage_returns(shape_line(shape))});
    }

    // A CR at the start or the end of a line (the same in both runs: inside
    // it would overwrite what came before, templates and all).
    std::string carriage_returns(const std::string &line)
    {
        switch (g.below(8)) {
        case 0: return "\r" + line;
        case 1: return line + "\r";
        default: return line;
        }
    }

    std::string shape_line(const Shape &shape)
    {
        std::string out;
        for (const char *p = shape.line; *p; p++) {
            if (*p == '%') {
                CaptureKind kind = shape.captures[(size_t)(*++p - '1')];
                if (kind == NUMBER) {
                    out += std::to_string(g.below(120));
                } else {
                    s.payloads.push_back(g.payload(kind == WORD));
                    out += slot(s.payloads.size() - 1);
                }
            } else {
                out += *p;
            }
        }
        return out;
    }

    // An action that makes definitions from what it captures, and the
    // lines and typed commands that meet those definitions later.
    void maker()
    {
        std::string l = label("m");
        std::string arrive = "QARRIVE" + l;
        s.payloads.push_back(g.payload(false));
        std::string p = slot(s.payloads.size() - 1);
        std::vector<std::string> made;
        std::vector<Step> later;
        size_t count = 1 + g.below(2);
        for (size_t k = 0; k < count; k++) {
            std::string key = "QLEAVE" + l + std::to_string(k);
            switch (g.below(9)) {
            case 0:
                made.push_back("#act ^$^1 " + key + " = #send bye $^1");
                break;
            case 1:
                made.push_back("#act /^$^1 " + key + "$/ = #send bye");
                break;
            case 2:
                made.push_back("#action >" + l + "x" + std::to_string(k) + " ^$^1 " + key + "={#send bye;#print}");
                break;
            case 3:
                made.push_back("#action %" + l + "r" + std::to_string(k) + " ^$^1 " + key + "=#send bye");
                break;
            case 4:
                made.push_back("#gag $^1 " + key);
                break;
            case 5:
                made.push_back("#prompt >" + l + "p" + std::to_string(k) + " ^$^1 " + key + "={#isprompt;#send pr}");
                later.push_back({Step::PROMPT, p + " " + key});
                continue;
            case 6:
                made.push_back("#sub $^1 " + key + " = QSUBBED");
                break;
            case 7:
                made.push_back("#mark $^1 " + key + "=bold red");
                break;
            default:
                made.push_back("#alias " + l + "al" + std::to_string(k) + "={say $^1;#send $^1}");
                later.push_back({Step::TYPE, l + "al" + std::to_string(k)});
                continue;
            }
            later.push_back({Step::LINE, p + " " + key});
        }
        std::string commands = made.size() == 1 ? made[0] : "{" + made[0] + ";" + made[1] + "}";
        s.definitions.push_back("#act ^&1 " + arrive + " = " + commands);
        s.steps.push_back({Step::LINE, p + " " + arrive});
        if (g.chance(60))
            s.steps.push_back({Step::SAVE_LOAD, ""});
        for (const Step &st : later)
            s.steps.push_back(st);
    }

    // A handler of a GMCP package and commands that use the text it
    // received, and messages of that package.
    void gmcp()
    {
        std::string commands = body({"$gmcp_Room_Info_name"}, {TEXT});
        s.definitions.push_back("#gmcp Room.Info = " + commands);
        size_t count = 1 + g.below(2);
        for (size_t n = 0; n < count; n++) {
            s.payloads.push_back(g.payload(false, true));
            s.steps.push_back({Step::GMCP, slot(s.payloads.size() - 1)});
        }
    }

    // A prompt pattern with a capture, and a prompt that matches it.
    void prompt()
    {
        std::vector<std::string> refs = {"$1"};
        std::string commands = "{#isprompt;" + text_instruction(refs[0]) + "}";
        s.definitions.push_back("#prompt >" + label("p") + " ^QPR &1 QGT=" + commands);
        s.payloads.push_back(g.payload(false));
        s.steps.push_back({Step::PROMPT, "QPR " + slot(s.payloads.size() - 1) + " QGT"});
    }

    // A text variable set from captured text, perhaps saved and loaded,
    // then used by the player's aliases.
    void remember()
    {
        static const std::vector<std::string> sets = {"#var $t=$1", "#var $-3=$1", "#($t = \"$1\")", "#var t=$1"};
        static const std::vector<std::string> uses = {"rep", "run", "ex", "ex2", "shq", "shs", "num", "greet $t"};
        s.definitions.push_back("#act ^QKEEP &1 QEND = " + g.one_of(sets));
        s.payloads.push_back(g.payload(false));
        s.steps.push_back({Step::LINE, "QKEEP " + slot(s.payloads.size() - 1) + " QEND"});
        if (g.chance(60))
            s.steps.push_back({Step::SAVE_LOAD, ""});
        s.steps.push_back({Step::TYPE, g.one_of(uses)});
    }

    void typed()
    {
        static const std::vector<std::string> aliases = {"rep", "run", "ex", "ex2", "shq", "shs", "num",
                                                         "last", "chk", "pr", "greet zzq"};
        s.steps.push_back({Step::TYPE, g.one_of(aliases)});
    }
};

// The player's standing definitions: variables the hostile text must never
// reach, and aliases that use what actions stored.
const char *const standing[] = {
    "#var $secret=hunter2",
    "#var @secret=42",
    "#var @n=5",
    "#var @hp=40",
    "#var $t=start",
    "#var $-3=start",
    "#alias greet={say hi $0}",
    "#alias rep=say $t",
    "#alias run=$t",
    "#alias ex=#exe $t",
    "#alias ex2=#exe (\"say \" + $t)",
    "#alias shq=#!echo \"$t\"",
    "#alias shs=#!printf %s $t",
    "#alias num=say ${-3}",
    "#alias last=#send $last_line",
    "#alias chk={#if (@hp < 50) say low; #else say fine}",
    "#alias pr=#send $prompt",
};

// The forms a session uses, read from its text (so that a reduced session
// names only what it still holds).
std::set<std::string> features_of(const Session &s)
{
    std::set<std::string> f;
    auto has = [](const std::string &text, const char *part) { return text.find(part) != std::string::npos; };
    for (size_t k = 0; k < s.definitions.size(); k++) {
        const std::string &d = s.definitions[k];
        bool standing_one = false;
        for (const char *own : standing)
            standing_one = standing_one || d == own;
        if (has(d, "$^1")) {
            if (has(d, "#act /") || has(d, "#action %"))
                f.insert("made-act-regex");
            if (has(d, "#act ^$^1") || (has(d, "#action >") && has(d, "^$^1")))
                f.insert("made-act-text");
            std::string made = d.substr(d.find('=') + 1);
            for (const char *kind : {"gag", "prompt", "sub", "mark", "alias"})
                if (has(made, (std::string("#") + kind + " ").c_str()))
                    f.insert(std::string("made-") + kind);
        }
        if (standing_one)
            continue;
        if (has(d, "#!echo"))
            f.insert("shell-quoted");
        else if (has(d, "#!"))
            f.insert("shell");
        if (has(d, "#exe"))
            f.insert("exe");
    }
    for (const Step &st : s.steps) {
        if (st.kind == Step::SAVE_LOAD)
            f.insert("save-load");
        if (st.kind == Step::GMCP)
            f.insert("gmcp");
        if (st.kind == Step::TYPE && (st.text == "ex" || st.text == "ex2"))
            f.insert("exe");
        if (st.kind == Step::TYPE && (st.text == "shq" || st.text == "shs"))
            f.insert("shell-variable");
    }
    return f;
}

std::string joined(const std::set<std::string> &words)
{
    std::string out;
    for (const std::string &w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

// A form left out: awaiting its fix and not asked for.
bool held_back(const std::string &feature, const std::string &asked)
{
    if (asked == "all" || ("," + asked + ",").find("," + feature + ",") != std::string::npos)
        return false;
    for (const char *f : awaiting_fix)
        if (f && feature == f)
            return true;
    return false;
}

Session generate(unsigned long seed, const std::string &asked)
{
    for (unsigned long attempt = 0;; attempt++) {
        Generator g(seed * 7919 + attempt);
        Session s;
        Builder b{g, s};
        for (const char *d : standing)
            s.definitions.push_back(d);
        size_t parts = 1 + g.below(4);
        for (size_t k = 0; k < parts; k++) {
            switch (g.below(8)) {
            case 0:
            case 1: b.action(shapes[g.below(sizeof shapes / sizeof *shapes)]); break;
            case 2:
            case 3: b.maker(); break;
            case 4: b.prompt(); break;
            case 5: b.remember(); break;
            case 6: b.gmcp(); break;
            default: b.typed(); break;
            }
            if (g.chance(25))
                s.steps.push_back({Step::SAVE_LOAD, ""});
            if (g.chance(30))
                b.typed();
        }
        if (g.chance(20))
            s.definitions.push_back("#in tick (5) {say $t;#var $u=$t}");
        bool held = false, wanted = asked.empty() || asked == "all";
        for (const std::string &f : features_of(s)) {
            held = held || held_back(f, asked);
            wanted = wanted || ("," + asked + ",").find("," + f + ",") != std::string::npos;
        }
        if (!held && wanted)
            return s;
    }
}

// ---- running a session --------------------------------------------------

std::vector<std::string> *trace_events;

void on_trace(int event, const char *name, int length)
{
    if (trace_events)
        trace_events->push_back((event == TRACE_COMMAND ? "command " : "variable ") + std::string(name, (size_t)length));
}

// What a shell script means, with quoting taken out: literal characters as
// they are, and every character the shell reads as syntax (an operator, a
// blank between words, an expansion, a pattern, a comment) as NUL followed
// by the character. Two scripts that do the same thing with different
// quoting read the same.
std::string shell_meaning(const std::string &s)
{
    std::string out;
    auto syntax = [&](char c) { out += '\0'; out += c; };
    auto word_start = [&]() { return out.empty() || (out.size() >= 2 && out[out.size() - 2] == '\0'); };
    auto starts_expansion = [&](size_t i) {
        return i + 1 < s.size() && (isalnum((unsigned char)s[i + 1]) || strchr("_{(@*#?$!-", s[i + 1]));
    };
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '\\') {
            if (i + 1 < s.size() && s[i + 1] != '\n')
                out += s[i + 1];
            i += 2;
        } else if (c == '\'') {
            size_t end = s.find('\'', i + 1);
            if (end == std::string::npos) {
                syntax('\'');  // unclosed: the shell refuses the script
                break;
            }
            out.append(s, i + 1, end - i - 1);
            i = end + 1;
        } else if (c == '"') {
            for (i++; i < s.size() && s[i] != '"'; i++) {
                if (s[i] == '\\' && i + 1 < s.size() && strchr("$`\"\\\n", s[i + 1]))
                    out += s[++i];
                else if ((s[i] == '$' && starts_expansion(i)) || s[i] == '`')
                    syntax(s[i]);
                else
                    out += s[i];
            }
            if (i >= s.size())
                syntax('"');
            i++;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (!word_start())
                syntax(' ');
            i++;
        } else if (strchr(";&|<>()`*?[", c) || (c == '$' && starts_expansion(i)) ||
                   (strchr("~#{}!", c) && word_start())) {
            syntax(c);
            i++;
        } else {
            out += c;
            i++;
        }
    }
    return out;
}

std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
    if (from.empty())
        return s;
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Stands every payload in an event for its number.
std::string normalise(std::string e, const std::vector<std::string> &values)
{
    std::vector<size_t> order(values.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return values[a].size() > values[b].size(); });
    for (size_t i : order)
        e = replace_all(e, values[i], "<captured " + std::to_string(i) + ">");
    return e;
}

std::vector<std::string> describe(const std::vector<RecordedCall> &calls, const std::string &dir)
{
    std::vector<std::string> out;
    for (const RecordedCall &c : calls) {
        std::vector<std::string> a = c.args;
        if (c.kind == "open" || c.kind == "rename" || c.kind == "remove" || c.kind == "mkdir") {
            // the definitions file's own folder: where in it does not matter
            for (std::string &path : a)
                if (path.compare(0, dir.size(), dir) == 0)
                    path = "<definitions folder>";
        }
        bool shell = a.size() >= 3 && a[1] == "-c";
        std::string e = c.kind;
        for (size_t k = 0; k < a.size() && k < 3; k++)
            e += " " + (shell && k == 2 ? shell_meaning(a[k]) : a[k]);
        out.push_back(e);
        for (size_t k = 3; k < a.size(); k++)
            out.push_back(c.kind + " argument " + a[k]);
    }
    return out;
}

std::string wire(const std::string &text)
{
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\xff')
            out += '\xff';  // IAC IAC: the byte itself
    }
    return out;
}

std::string from_wire(const std::string &bytes)
{
    std::string out;
    for (size_t i = 0; i < bytes.size(); i++) {
        out += bytes[i];
        if (bytes[i] == '\xff' && i + 1 < bytes.size() && bytes[i + 1] == '\xff')
            i++;
    }
    return out;
}

// A JSON string's content: control bytes as escapes, except NUL, which
// goes as it is (the client drops it).
std::string json_text(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c > 0 && (unsigned char)c < 0x20) {
            char b[8];
            snprintf(b, sizeof b, "\\u%04x", (unsigned char)c);
            out += b;
        } else {
            out += c;
        }
    }
    return wire(out);
}

struct SessionRun {
    std::vector<std::string> events;  // normalised
    std::string shown;                // what the core printed
};

struct Runner {
    std::string dir;
    LoopbackServer *server = nullptr;  // a new one for every run

    int syncs = 0;  // numbered afresh in every run, so both runs see the same lines

    // The server sends QSYNC and a number, and the client's action answers
    // QSYNCED with that number: every line before it has been read. The
    // number tells the answer from anything else the client sends (the
    // alias `last` sends $last_line, often an earlier QSYNC line).
    bool sync()
    {
        static Runner *self;
        static std::string wanted;
        self = this;
        std::string n = std::to_string(++syncs);
        wanted = "QSYNCED " + n + "\n";
        server->send("QSYNC " + n + "\r\n");
        return pump_until([] { return self->server->received().find(wanted) != std::string::npos; }, 3000);
    }

    SessionRun run(const Session &s, bool hostile)
    {
        std::vector<std::string> values;
        for (size_t i = 0; i < s.payloads.size(); i++)
            values.push_back(hostile ? hostile_text(s.payloads[i], i) : benign_text(s.payloads[i], i));
        std::vector<std::string> received;  // as the client keeps them
        for (const std::string &v : values)
            received.push_back(as_received(v));
        SessionRun r;
        std::vector<std::string> raw;
        CoreHarness::reset();
        // $prompt and $last_line outlive a reset, as they outlive a load:
        // a run before this one (the other run of the session, or another
        // session) would leave its text for `pr` and `last` to send.
        dynstr_clear(*prompt_text);
        dynstr_clear(*last_line_text);
        syncs = 0;
        run_command("#act qsync: ^QSYNC $1 = #send QSYNCED $1");
        LoopbackServer fresh;
        server = &fresh;
        if (!connect_core_to(fresh)) {
            r.events.push_back("could not connect");
            return r;
        }
        fresh.send("\xff\xfb\xc9");  // WILL GMCP: the client takes it up
        sync();
        r.shown += CoreHarness::take_output();
        trace_events = &raw;
        trace_hook = on_trace;
        recording_start();
        for (const std::string &d : s.definitions)
            run_command(d.c_str());
        raw.push_back("-- defined");
        size_t sent_from = fresh.received().size();
        std::string path = dir + "/session.wdl";
        for (const Step &st : s.steps) {
            std::string text = fill(st.text, values);
            switch (st.kind) {
            case Step::LINE:
                fresh.send(wire(text) + "\r\n");
                pump_for(5);
                break;
            case Step::PROMPT:
                fresh.send(wire(text) + "\xff\xf9");
                pump_for(5);
                break;
            case Step::GMCP:
                fresh.send("\xff\xfa\xc9Room.Info {\"name\":\"" + json_text(text) + "\"}\xff\xf0");
                pump_for(5);
                break;
            case Step::TYPE:
                core_enter_line(text.c_str());
                break;
            case Step::SAVE_LOAD:
                run_command(("#save " + path).c_str());
                run_command(("#load " + path).c_str());
                break;
            }
            if (!sync())
                raw.push_back("-- no answer to QSYNC");
            // timers the step armed run out, and what they sent arrives
            auto deadline = clock_now_ms() + 500;
            while (timer_active_list() && clock_now_ms() < deadline)
                pump_for(2);
            if (!sync())
                raw.push_back("-- no answer to QSYNC");
            std::string now = fresh.received();
            std::string got = from_wire(now.substr(sent_from));
            sent_from = now.size();
            for (size_t a = 0, b; (b = got.find('\n', a)) != std::string::npos; a = b + 1)
                if (got.compare(a, 8, "QSYNCED ") != 0)
                    raw.push_back("sent " + got.substr(a, b - a));
            for (const std::string &e : describe(recording_stop(), dir))
                raw.push_back(e);
            recording_start();
            raw.push_back("-- step");
            r.shown += CoreHarness::take_output();
        }
        for (const std::string &e : describe(recording_stop(), dir))
            raw.push_back(e);
        trace_hook = nullptr;
        trace_events = nullptr;
        r.shown += CoreHarness::take_output();
        // within a step, timers may fire before or after the step's own
        // lines: the events of a step are compared in a fixed order
        for (size_t from = 0; from < raw.size();) {
            size_t to = from;
            while (to < raw.size() && raw[to].compare(0, 3, "-- ") != 0)
                to++;
            std::vector<std::string> step;
            for (size_t k = from; k < to; k++)
                step.push_back(normalise(raw[k], received));
            std::sort(step.begin(), step.end());
            r.events.insert(r.events.end(), step.begin(), step.end());
            if (to < raw.size())
                r.events.push_back(raw[to]);
            from = to + 1;
        }
        return r;
    }

    static void run_command(const char *line)
    {
        core_run_command(line);
        core_error = 0;
    }
};

std::string visible(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c == 0)
            out += "<SYNTAX>";
        else if (c < 32 || c >= 127) {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else {
            out += (char)c;
        }
    }
    return out;
}

// Where the two runs part; empty when they agree.
std::string difference(const SessionRun &benign, const SessionRun &hostile)
{
    const std::vector<std::string> &a = benign.events, &b = hostile.events;
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        i++;
    if (i == a.size() && i == b.size())
        return "";
    // the events around the first difference
    std::string out = "at event " + std::to_string(i) + ":\n";
    for (const auto *run : {&a, &b}) {
        out += run == &a ? "  benign run:\n" : "  hostile run:\n";
        for (size_t k = i < 2 ? 0 : i - 2; k < run->size() && k < i + 4; k++)
            out += (k == i ? "  > " : "    ") + visible((*run)[k]) + "\n";
    }
    return out;
}

std::string listing(const Session &s, bool hostile)
{
    std::vector<std::string> values;
    for (size_t i = 0; i < s.payloads.size(); i++)
        values.push_back(hostile ? hostile_text(s.payloads[i], i) : benign_text(s.payloads[i], i));
    std::string out;
    for (const std::string &d : s.definitions)
        out += "  " + visible(d) + "\n";
    for (const Step &st : s.steps) {
        const char *kind[] = {"line  ", "prompt", "type  ", "save and load", "gmcp  "};
        out += std::string("  ") + kind[st.kind] + " " + visible(fill(st.text, values)) + "\n";
    }
    return out;
}

// The instructions of a definition whose commands are one block at its end
// ("... = {a;b}" or "...={a;b}"); none for any other definition.
std::vector<std::string> instructions_of(const std::string &d)
{
    std::vector<std::string> parts;
    size_t eq = d.find('=');
    size_t open = eq == std::string::npos ? eq : d.find_first_not_of(' ', eq + 1);
    if (open == std::string::npos || d[open] != '{' || d.back() != '}')
        return parts;
    int depth = 0;
    size_t from = open + 1;
    for (size_t k = open + 1; k + 1 < d.size(); k++) {
        if (d[k] == '{' || d[k] == '(')
            depth++;
        else if (d[k] == '}' || d[k] == ')')
            depth--;
        else if (d[k] == ';' && depth == 0) {
            parts.push_back(d.substr(from, k - from));
            from = k + 1;
        }
    }
    parts.push_back(d.substr(from, d.size() - 1 - from));
    return parts;
}

std::string with_instructions(const std::string &d, const std::vector<std::string> &parts)
{
    size_t open = d.find_first_not_of(' ', d.find('=') + 1);
    std::string out = d.substr(0, open);
    if (parts.size() == 1)
        return out + parts[0];
    out += "{";
    for (size_t k = 0; k < parts.size(); k++)
        out += (k ? ";" : "") + parts[k];
    return out + "}";
}

struct ServerTextProperty : LangTest {
    std::string dir;
    void SetUp() override
    {
        LangTest::SetUp();
        char tmpl[] = "/tmp/brackle-property-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        recording_pass_folder(dir);
    }
    void TearDown() override
    {
        recording_pass_folder("");
        trace_hook = nullptr;
        definitions_file[0] = 0;  // the sessions named theirs
        unlink((dir + "/session.wdl").c_str());
        rmdir(dir.c_str());
        LangTest::TearDown();
    }

    // The session with one part left out or made simpler, while the runs
    // still part.
    Session shrink(Session s, Runner &runner)
    {
        auto fails = [&](const Session &t) { return !difference(runner.run(t, false), runner.run(t, true)).empty(); };
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t k = s.steps.size(); k-- > 0;) {
                Session t = s;
                t.steps.erase(t.steps.begin() + (long)k);
                if (fails(t)) {
                    s = t;
                    changed = true;
                }
            }
            for (size_t k = s.definitions.size(); k-- > 0;) {
                Session t = s;
                t.definitions.erase(t.definitions.begin() + (long)k);
                if (fails(t)) {
                    s = t;
                    changed = true;
                }
            }
            for (size_t k = 0; k < s.definitions.size(); k++) {
                std::vector<std::string> parts = instructions_of(s.definitions[k]);
                for (size_t n = 0; parts.size() > 1 && n < parts.size(); n++) {
                    std::vector<std::string> fewer = parts;
                    fewer.erase(fewer.begin() + (long)n);
                    Session t = s;
                    t.definitions[k] = with_instructions(s.definitions[k], fewer);
                    if (fails(t)) {
                        s = t;
                        parts = fewer;
                        n--;
                        changed = true;
                    }
                }
            }
            for (size_t i = 0; i < s.payloads.size(); i++)
                for (size_t k = s.payloads[i].fragments.size(); k-- > 0 && s.payloads[i].fragments.size() > 1;) {
                    Session t = s;
                    Payload &p = t.payloads[i];
                    p.fragments.erase(p.fragments.begin() + (long)k);
                    p.token_at = std::min(p.token_at, p.fragments.size());
                    if (fails(t)) {
                        s = t;
                        changed = true;
                    }
                }
        }
        return s;
    }
};

long env_number(const char *name, long fallback)
{
    const char *v = getenv(name);
    if (!v || !*v)
        return fallback;
    if (!strcmp(v, "time"))
        return (long)time(nullptr);
    return atol(v);
}

TEST_F(ServerTextProperty, HostileCapturedTextChangesNothingButTheData)
{
    long rounds = env_number("BRACKLE_PROP_ROUNDS", 40);
    long seconds = env_number("BRACKLE_PROP_SECONDS", 0);
    long first = env_number("BRACKLE_PROP_SEED", 1);
    std::string asked = getenv("BRACKLE_PROP_FORMS") ? getenv("BRACKLE_PROP_FORMS") : "";
    long long stop = seconds > 0 ? clock_now_ms() + seconds * 1000LL : 0;
    bool verbose = env_number("BRACKLE_PROP_VERBOSE", 0) != 0;
    Runner runner{dir};
    std::set<std::string> scripts;
    std::map<std::string, int> found;  // forms of the reduced session: how often
    size_t compared = 0;
    int failures = 0;
    long round = 0;
    for (; round < rounds && (!stop || clock_now_ms() < stop); round++) {
        unsigned long seed = (unsigned long)(first + round);
        Session s = generate(seed, asked);
        scripts.insert(listing(s, true));
        SessionRun benign = runner.run(s, false);
        SessionRun hostile = runner.run(s, true);
        compared += std::max(benign.events.size(), hostile.events.size());
        std::string diff = difference(benign, hostile);
        if (verbose)
            printf("---- seed %lu\n%s%s\n", seed, listing(s, true).c_str(), visible(hostile.shown).c_str());
        if (diff.empty())
            continue;
        // the benign run again: a difference that comes and goes is no finding
        std::string again = difference(benign, runner.run(s, false));
        if (!again.empty()) {
            ADD_FAILURE() << "seed " << seed << ": two benign runs differ at " << again;
            continue;
        }
        failures++;
        // each new kind of failure is reduced and shown once
        std::string forms = joined(features_of(s));
        if (found.size() >= 12 || found.count(forms)) {
            found[forms]++;
            continue;
        }
        Session small = shrink(s, runner);
        forms = joined(features_of(small));
        found[forms]++;
        if (found[forms] > 1)
            continue;
        ADD_FAILURE() << "seed " << seed << " (BRACKLE_PROP_SEED=" << seed << " BRACKLE_PROP_ROUNDS=1"
                      << (asked.empty() ? "" : " BRACKLE_PROP_FORMS=" + asked)
                      << "): hostile captured text changed what the session did, "
                      << difference(runner.run(small, false), runner.run(small, true)) << "\nreduced session (hostile):\n"
                      << listing(small, true) << "the same with benign text:\n" << listing(small, false)
                      << "forms: " << forms;
    }
    for (const auto &f : found)
        printf("[ property ] %d failing sessions with forms: %s\n", f.second, f.first.c_str());
    printf("[ property ] seeds %ld..%ld: %ld sessions, %zu distinct scripts, %zu events compared, %d failing\n", first,
           first + round - 1, round, scripts.size(), compared, failures);
    CoreHarness::reset();
}

TEST(ShellMeaning, QuotingAloneDoesNotChangeTheMeaning)
{
    EXPECT_EQ(shell_meaning("echo 'a;b'"), shell_meaning("echo a\\;b"));
    EXPECT_EQ(shell_meaning("echo \"a;b\""), shell_meaning("echo 'a;b'"));
    EXPECT_EQ(shell_meaning("printf %s ''\\''x'"), shell_meaning("printf %s \\'x"));
    EXPECT_NE(shell_meaning("echo a;b"), shell_meaning("echo 'a;b'"));
    EXPECT_NE(shell_meaning("echo \"$(id)\""), shell_meaning("echo '$(id)'"));
    EXPECT_NE(shell_meaning("echo `id`"), shell_meaning("echo '`id`'"));
    EXPECT_NE(shell_meaning("echo a b"), shell_meaning("echo 'a b'"));
    EXPECT_NE(shell_meaning("echo 'a"), shell_meaning("echo a"));
}

} // namespace
