// The INI reader behind settings.ini and profiles.ini: a file from the
// fuzzer read, its values asked for as the shell asks, written back and read
// again: the canonical form must read back the same.
#include <stdint.h>
#include <stdlib.h>

#include "app/store/settings.h"
#include "support/fuzz_core.h"

static std::string dump(const IniFile &ini)
{
    std::string path = fuzz_folder() + "dump.ini";
    if (!ini.ini_write(path))
        abort();
    FILE *f = fopen(path.c_str(), "rb");
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    fclose(f);
    return text;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    IniFile ini;
    if (!ini.ini_read(fuzz_write_file("settings.ini", data, size)))
        abort();
    ini.ini_get("view", "theme", "default");
    ini.ini_get_int("view", "scrollback", 100000);
    ini.ini_get_int("window", "w", 1000);
    for (const std::string &section : ini.section_order()) {
        ini.ini_get(section, "host", "");
        ini.ini_get_int(section, "port", 23);
    }
    std::string first = dump(ini);
    IniFile again;
    if (!again.ini_read(fuzz_folder() + "dump.ini"))
        abort();
    if (dump(again) != first)
        abort();
    return 0;
}
