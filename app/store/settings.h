// The INI document behind settings.ini and profiles.ini. Comments, blank
// lines, the file's own key order and duplicate keys are not kept: writing a
// document back produces its canonical form.
#pragma once

#include <map>
#include <string>
#include <vector>

class IniFile {
public:
    // Adds the file's settings to the document; false (document unchanged)
    // when the file cannot be opened.
    bool ini_read(const std::string &path);
    // Writes the whole document to path + ".tmp", then moves it over path;
    // on any failure the file at path is left as it was and false returned.
    bool ini_write(const std::string &path) const;

    std::string ini_get(const std::string &section, const std::string &key,
                        const std::string &fallback) const;
    // A leading decimal integer of the value ("12px" gives 12); the fallback
    // when the value is missing, has no digits or does not fit an int.
    int ini_get_int(const std::string &section, const std::string &key, int fallback) const;
    void ini_set(const std::string &section, const std::string &key, const std::string &value);
    void ini_set_int(const std::string &section, const std::string &key, int n);

    const std::vector<std::string> &section_order() const { return order_; }
    bool has_section(const std::string &section) const { return sections_.count(section) != 0; }
    // Whether the key is there at all, even with an empty value.
    bool has_key(const std::string &section, const std::string &key) const;
    // The keys and values of a section in key order; empty for a missing one.
    const std::map<std::string, std::string> &section_keys(const std::string &section) const;

private:
    void touch_section(const std::string &section);

    std::vector<std::string> order_;  // each section where it was first seen or set
    // std::string compares as unsigned bytes, so keys sort in byte order.
    std::map<std::string, std::map<std::string, std::string>> sections_;
};

// The text without leading and trailing blanks, tabs, CR and LF.
std::string trim(const std::string &text);
