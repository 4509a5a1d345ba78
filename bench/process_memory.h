// Resident memory of the benchmark process, read from /proc, so memory
// targets are reported next to the timings.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Kilobytes of the given /proc/self/status field ("VmRSS", "VmHWM"), or -1.
inline long process_memory_kb(const char *field) {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            kb = std::atol(line + n + 1);
            break;
        }
    }
    std::fclose(f);
    return kb;
}
