// Keeps fuzzed command lines away from the system. The fuzz programs are
// linked with --wrap for every call that runs a program or opens, creates,
// renames or removes a file; while a SandboxScope is alive those calls fail
// (a program never starts, a file opens only if it was allowed for reading).
// Outside a scope they pass straight through, so libFuzzer can still write
// its artifacts.
#pragma once
#include <string>

struct SandboxScope {
    SandboxScope();
    ~SandboxScope();
};

// A file the next scopes may open for reading (the input the target wrote).
void sandbox_allow_read(const std::string &path);
// How often a scope refused to start a program or touch a file since the
// process began (a check that the wrapping is in effect).
long sandbox_refusals(void);
