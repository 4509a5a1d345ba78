#include "app/app.h"

// Fontconfig's cache and the toolkit's list of system fonts live until the
// process ends by design; the leak checker of sanitizer builds must not
// count them against us.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:Fl::set_fonts\nleak:libfontconfig.so\nleak:libXft.so\n";
}

int main(int argc, char **argv) { return run_app(argc, argv); }
