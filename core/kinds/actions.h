// Actions, gags and prompt patterns: records that react to lines received
// from the MUD. Both lists keep the user's order; the first enabled record
// whose pattern matches a line wins.
#pragma once
#include "core/base/dynstr.h"
#include "core/patterns/patterns.h"

enum ActionKind { KIND_TEXT = 0, KIND_REGEX = 1, KIND_SLASH = 2 };

struct Action {
    char *label;
    char *pattern;  // as written (slash kind: /expression/flags)
    char *command;
    char *group;    // null: none
    int enabled;
    int kind;       // ActionKind
    int show;       // print the matched line before running the command
    int raw;        // the pattern holds ESC: it matches the line with its colour codes
    Regex *regex;  // kinds 1 and 2
    TextPattern text;  // kind 0
    Action *next;
    Action *label_next;  // the label's hash chain
};

enum ActionListId { LIST_ACTIONS = 0, LIST_PROMPTS = 1 };

extern Action *action_list;
extern Action *prompt_list;
// Where new actions, prompts and marks go (1-based); 0 means at the end.
extern int nice_value;
// Raised while an action's command runs.
extern int action_depth;
// Set by #isprompt while a prompt's command runs: 0 none, > 0 that many
// characters, PROMPT_ALL the whole text.
enum { PROMPT_ALL = -1 };
extern int isprompt_length;
// True while a prompt's command runs for the default connection.
extern bool prompt_command_running;
// Set when a show-flag action printed the line being searched.
extern bool action_line_shown;
// The line as received (colour codes included) of the running action, for
// #print without arguments; null outside actions.
extern const char *action_raw_line;
// The parameter depth at which action_raw_line was set.
extern int action_raw_depth;
bool action_raw_line_current(void);
// Set while a prompt is offered to the actions: their commands run, but the
// prompt is not printed as a line (it is on display as the prompt).
extern bool action_offering_prompt;

// The record action_search (core/session/fire.h) would run on the line
// (nothing runs), or null.
Action *action_match(int list, const char *line, int length);
// The same with its captures; *matched is the text they point into (the
// plain line, or the raw one for a pattern holding ESC).
Action *action_match_captures(int list, const char *line, int length, Capture *caps, const char **matched);
// A new chunk of received text begins: the prefilter of a list's regular
// expressions may be rebuilt once in it (outside an action's command).
void action_index_new_chunk(void);
// The one-line #act/#gag text of an action (no line feed) into out.
DynStr action_text(DynStr out, const Action *action);
// The lines of the definitions file that define the action again exactly
// (label, group, kind, on/off, show flag, pattern, command): its #act/#gag
// text when that reads back the same, else the #action form, after an #act
// line when the show flag is set. Each line without its line feed; returns
// how many (1 or 2). The caller frees both.
int action_file_lines(const Action *action, DynStr lines[2]);
// The #prompt line of the definitions file for a prompt, its pattern
// quoted when it would not read back as it is (no line feed).
DynStr prompt_file_line(DynStr out, const Action *prompt);
Action *action_find(int list, const char *label);
void action_delete(int list, Action *action);
void action_clear(void);
void prompt_clear(void);
// Switches every action of the group on or off (#group).
void action_group_enable(const char *group, int enabled);
// The kind character: '>', '%' or '/'.
char action_kind_char(int kind);
// Forgets the automatic-label counters and the nice value (new file).
void actions_reset_counters(void);

// The list's head and its noun ("action", "prompt").
Action **action_list_head(int list);
const char *action_list_noun(int list);
// The action whose pattern is exactly `pattern` (#action without a label).
Action *action_find_by_pattern(const char *pattern);
// Defines or changes a record from already checked parts. `show` < 0 keeps
// the old flag (0 for a new record). Returns the record, or null (nothing
// changed) when the pattern does not compile or memory runs out.
Action *action_define(int list, const char *label, const char *pattern, const char *command, int kind,
                      int enabled, int show, const char *group, bool *changed);
// The next free automatic label: #act and #gag count one way, #action
// without a label another.
const char *action_next_act_label(void);
const char *action_next_anonymous_label(void);

// The optional "[-]label[@group]:" word in front of an #act pattern.
struct LabelParts {
    char label[256];
    char group[256];
    bool has_label;
    bool has_group;
    bool disabled;
};

// What an #act or #gag definition says, read without defining anything.
struct ActReading {
    LabelParts parts;
    int kind;
    DynStr pattern;
    const char *command;  // inside the argument
    int show;
};

// What an #action or #prompt definition says, read without defining
// anything.
struct LabelledReading {
    int kind;
    int enabled;
    char label[4096];
    const char *group;  // inside label[]; null: not given
    DynStr pattern;
    const char *command;  // inside the argument
};

// Read the definition; false (with the message unless quiet) when it
// defines nothing. The caller frees the pattern.
bool action_read_act(const char *arg, bool is_gag, bool quiet, ActReading *r);
bool action_read_labelled(int list, const char *arg, bool quiet, LabelledReading *r);
