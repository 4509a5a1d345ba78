// Reading a definitions file without running it: what each line would do,
// found the way the dispatcher finds it (aliases first, then every prefix
// of a command as the command table resolves it), so the player can see
// what a file from elsewhere defines and which of its lines act as soon as
// it loads, before any of it runs.
#pragma once
#include <stddef.h>

#include "core/base/dynstr.h"

// The kinds of definitions a line can make.
enum {
    SURVEY_ALIASES,
    SURVEY_ACTIONS,
    SURVEY_PROMPTS,
    SURVEY_SUBSTITUTIONS,
    SURVEY_MARKS,
    SURVEY_KEYS,
    SURVEY_TIMERS,
    SURVEY_VARIABLES,
    SURVEY_GAUGES,
    SURVEY_HANDLERS,
    SURVEY_WORDS,
    SURVEY_HISTORY,
    SURVEY_INIT,
    SURVEY_KINDS
};

// What running a line (or a definition's commands) does beyond defining.
enum {
    ACTS_PROGRAM = 1,      // starts a program (#!, #spawn, the !program forms)
    ACTS_FILE = 2,         // reads or writes a file (<file forms, #write, logs)
    ACTS_CONNECTION = 4,   // opens, closes or switches connections
    ACTS_LOAD = 8,         // loads, saves or renames the definitions file
    ACTS_SETTINGS = 16,    // changes an option or setting
    ACTS_SENDS = 32,       // sends text to the MUD
    ACTS_COMMANDS = 64,    // runs other commands: an alias, a key, text made at run time
    // what a definition's commands are reported for
    ACTS_HARMFUL = ACTS_PROGRAM | ACTS_FILE | ACTS_CONNECTION | ACTS_LOAD,
};

struct SurveyLine {
    int kind;            // the first definition the line makes, or -1
    int definitions;     // how many it makes (variables: one per assignment)
    unsigned acts;       // what running the line does at once
    unsigned body_acts;  // ACTS_HARMFUL parts of the commands it defines
};

// How the dispatcher would find an alias named `word`; a survey of a whole
// file tracks the aliases its earlier lines define.
struct SurveyAliases {
    bool (*is_alias)(const char *word, void *user);
    void (*defined)(const char *name, int length, void *user);  // may be null
    void *user;
};

// Classifies one line of a file as the loader would run it.
void survey_line(const char *line, const SurveyAliases *aliases, SurveyLine *out);

// The whole file read without running it: the text the player is shown
// (in the file's bytes, one item a line, ending with a line feed), and the
// number of lines that act when it loads.
DynStr survey_file(DynStr out, const char *bytes, size_t size, const char *name, int *acting_lines);
