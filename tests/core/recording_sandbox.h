// Records what command text makes the process do to the system. test_core
// is linked with --wrap for every call that starts a program or opens,
// creates, renames or removes a file. While a test records (on its own
// thread), each such call is written down; a program never runs (a harmless
// stand-in takes its place, so the caller sees a program that printed
// nothing) and a file is never touched (the call fails). Otherwise the calls
// pass straight through.
#pragma once
#include <string>
#include <vector>

// One call: its kind ("spawn", "popen", "system", "exec", "fork", "open",
// "rename", "remove", "mkdir") and its arguments (the argument vector of a
// program, the path and mode of a file).
struct RecordedCall {
    std::string kind;
    std::vector<std::string> args;
};

void recording_start(void);
// Files under `folder` are still recorded, but the calls on them go through
// (the definitions file a test saves and loads while it records).
void recording_pass_folder(const std::string &folder);
// Stops recording and returns the calls since recording_start.
std::vector<RecordedCall> recording_stop(void);
