/*
 * Implements IniFile, an in-memory INI document in which each section maps keys to values and
 * order_ records where each section first appeared. Written output keeps that section order, while
 * keys come out sorted. ini_read merges a file line by line through ini_set, so a later duplicate
 * key overwrites an earlier one. ini_write produces the canonical text in a temporary file and
 * renames it into place. The getters never create sections, so looking up a missing key leaves the
 * document unchanged.
 */
#include "app/store/settings.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

std::string trim(const std::string &text)
{
    const char *blanks = " \t\r\n";
    // Text made only of blanks returns "", where find_last_not_of would give npos.
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Registering each section once keeps order_ and sections_ in step; a call for a known section
// does nothing.
void IniFile::touch_section(const std::string &section)
{
    if (sections_.count(section))
        return;
    // operator[] creates the empty key map for the new section.
    sections_[section];
    order_.push_back(section);
}

bool IniFile::ini_read(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::string content;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        content.append(buffer, got);
    std::fclose(f);

    std::string section;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        // trim also removes the CR before an LF, so CRLF files read the same as LF files.
        std::string line = trim(content.substr(start, end - start));
        start = end + 1;

        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        // A header creates its section even when no keys follow, so empty sections survive a
        // rewrite.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            touch_section(section);
            continue;
        }
        // Splitting at the first '=' turns "url = a=b" into the key "url" and the value "a=b".
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // Keys before any header go into the section with an empty name.
        ini_set(section, trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
    return true;
}

bool IniFile::ini_write(const std::string &path) const
{
    std::string tmp = path + ".tmp";
    // "wb" truncates any temporary file left from an earlier failed write.
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = true;
    for (const std::string &name : order_) {
        // Byte for byte, like the keys: a name holding a NUL must not lose
        // its closing bracket, or its keys would join another section.
        ok = ok && std::fputc('[', f) != EOF;
        ok = ok && std::fwrite(name.data(), 1, name.size(), f) == name.size();
        ok = ok && std::fputs("]\n", f) != EOF;
        // at() finds every name here, because touch_section adds each name to order_ and sections_
        // together.
        for (const auto &entry : sections_.at(name)) {
            ok = ok && std::fwrite(entry.first.data(), 1, entry.first.size(), f) == entry.first.size();
            ok = ok && std::fputc('=', f) != EOF;
            ok = ok && std::fwrite(entry.second.data(), 1, entry.second.size(), f) == entry.second.size();
            ok = ok && std::fputc('\n', f) != EOF;
        }
        // A blank line separates each section from the next.
        ok = ok && std::fputc('\n', f) != EOF;
    }
    // The data must be on disk before the rename makes it the settings file.
    ok = ok && std::fflush(f) == 0 && !std::ferror(f) && fsync(fileno(f)) == 0;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        std::remove(tmp.c_str());  // a half-written copy is of no use to anyone
        return false;
    }
    // rename replaces the old file in one step, so there is never a moment
    // without a settings file.
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string IniFile::ini_get(const std::string &section, const std::string &key,
                             const std::string &fallback) const
{
    auto s = sections_.find(section);
    if (s == sections_.end())
        return fallback;
    auto k = s->second.find(key);
    if (k == s->second.end())
        return fallback;
    return k->second;
}

bool IniFile::has_key(const std::string &section, const std::string &key) const
{
    auto s = sections_.find(section);
    return s != sections_.end() && s->second.count(key) != 0;
}

const std::map<std::string, std::string> &IniFile::section_keys(const std::string &section) const
{
    static const std::map<std::string, std::string> none;
    auto s = sections_.find(section);
    return s == sections_.end() ? none : s->second;
}

// Example: "12px" gives 12, and " -3" gives -3 because strtol skips leading blanks; where long is
// wider than int, "3000000000" parses but exceeds INT_MAX, so the fallback is returned.
int IniFile::ini_get_int(const std::string &section, const std::string &key, int fallback) const
{
    std::string value = ini_get(section, key, "");
    if (value.empty())
        return fallback;
    const char *start = value.c_str();
    char *end = nullptr;
    // errno is cleared first because strtol only sets it on overflow.
    errno = 0;
    long n = std::strtol(start, &end, 10);
    if (end == start || errno == ERANGE || n < INT_MIN || n > INT_MAX)
        return fallback;
    return static_cast<int>(n);
}

void IniFile::ini_set(const std::string &section, const std::string &key, const std::string &value)
{
    // Calling touch_section first places a new section in order_ before its key map is filled.
    touch_section(section);
    sections_[section][key] = value;
}

void IniFile::ini_set_int(const std::string &section, const std::string &key, int n)
{
    ini_set(section, key, std::to_string(n));
}
