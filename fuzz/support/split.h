// Cuts a fuzz input into chunks at points the fuzzer chooses: the first
// byte gives the number of cuts (low three bits), the next bytes the chunk
// lengths; the last chunk takes the rest.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

inline std::vector<std::string> split_input(const uint8_t *data, size_t size)
{
    std::vector<std::string> chunks;
    if (!size)
        return chunks;
    size_t cuts = data[0] & 7;
    size_t at = 1;
    std::vector<size_t> lengths;
    for (size_t i = 0; i < cuts && at < size; i++)
        lengths.push_back(data[at++]);
    for (size_t length : lengths) {
        size_t n = length < size - at ? length : size - at;
        chunks.emplace_back((const char *)data + at, n);
        at += n;
    }
    chunks.emplace_back((const char *)data + at, size - at);
    return chunks;
}

// Splits at line feeds (at most `max` parts; the last keeps the rest).
inline std::vector<std::string> split_lines(const uint8_t *data, size_t size, size_t max)
{
    std::vector<std::string> lines;
    std::string text((const char *)data, size);
    size_t start = 0;
    while (lines.size() + 1 < max) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}
