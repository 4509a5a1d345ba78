#include "ui/manager_rows.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

namespace {

const int kTimerKind = 6;

double steady_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A timer's row, "#in <name> (<ms>) <command>", split at its delay; false
// when the command has another form.
bool split_timer(const DefRow &row, long &ms, std::string &command)
{
    std::string head = "#in " + row.name + " (";
    if (row.command.compare(0, head.size(), head) != 0)
        return false;
    const char *digits = row.command.c_str() + head.size();
    char *end = nullptr;
    ms = std::strtol(digits, &end, 10);
    if (end == digits || end[0] != ')' || end[1] != ' ')
        return false;
    command = end + 2;
    return true;
}

}  // namespace

TimedRows export_timed(const ExportFunction &export_rows)
{
    TimedRows out;
    out.began_ms = steady_ms();
    if (export_rows)
        out.rows = export_rows();
    out.ended_ms = steady_ms();
    return out;
}

bool same_definition(int kind, const DefRow &was, const TimedRows &before, const DefRow &now,
                     const TimedRows &after)
{
    if (was.command == now.command)
        return true;
    long was_ms, now_ms;
    std::string was_command, now_command;
    if (kind != kTimerKind || !split_timer(was, was_ms, was_command) || !split_timer(now, now_ms, now_command) ||
        was_command != now_command || !was.enabled)
        return false;
    // Each row's remainder was read at some moment during its export: the
    // clock moved on by the time between the exports, give or take their
    // lengths, and a millisecond is lost to rounding at each end.
    double least = after.began_ms - before.ended_ms, most = after.ended_ms - before.began_ms;
    if (!now.enabled)  // it fired meanwhile, if it was due by then
        return was_ms <= most + 2;
    double moved = static_cast<double>(was_ms - now_ms);
    return moved >= least - 2 && moved <= most + 2;
}

void compare_rows(int kind, const TimedRows &before, const TimedRows &after, std::vector<std::string> &added,
                  std::vector<std::string> &changed)
{
    // By name, so comparing thousands of rows stays linear.
    std::unordered_map<std::string, const DefRow *> by_name;
    for (const DefRow &row : before.rows)
        by_name.emplace(row.name, &row);
    for (const DefRow &row : after.rows) {
        auto found = by_name.find(row.name);
        if (found == by_name.end())
            added.push_back(row.name);
        else if (!same_definition(kind, *found->second, before, row, after))
            changed.push_back(row.name);
    }
}
