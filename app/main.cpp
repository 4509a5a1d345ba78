#include "app/app.h"

// Fontconfig keeps its font cache until the process ends; the leak checker
// of sanitizer builds must not count it against us.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libXft.so\n";
}

int main(int argc, char **argv) { return run_app(argc, argv); }
