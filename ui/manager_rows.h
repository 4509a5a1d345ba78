// What a definitions manager's Apply changed: the rows exported before and
// after it, compared by name. A running timer's row holds its remaining
// time, which moves on between the two exports; that alone is no change.
#pragma once

#include <functional>
#include <string>
#include <vector>

// One definition as a manager lists it.
struct DefRow {
    std::string name;
    std::string command;
    bool enabled = true;
};

// The shell's export of one kind of definition.
typedef std::function<std::vector<DefRow>()> ExportFunction;

// An export and the steady-clock milliseconds it began and ended at.
struct TimedRows {
    std::vector<DefRow> rows;
    double began_ms = 0, ended_ms = 0;
};

TimedRows export_timed(const ExportFunction &export_rows);

// The names the second export has and the first had not (`added`), and
// those whose definition differs (`changed`), each in the second's order.
void compare_rows(int kind, const TimedRows &before, const TimedRows &after, std::vector<std::string> &added,
                  std::vector<std::string> &changed);

// Whether a row of `kind` is the same definition in both exports.
bool same_definition(int kind, const DefRow &was, const TimedRows &before, const DefRow &now,
                     const TimedRows &after);
