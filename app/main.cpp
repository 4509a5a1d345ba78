#include "app/app.h"
#include "app/store/core_dumps.h"

#include <cstdio>

// Fontconfig's cache, the toolkit's list of system fonts and what the
// system's file chooser (GTK, loaded by the toolkit) keeps live until the
// process ends by design; the leak checker of sanitizer builds must not
// count them against us. Nor what speech-dispatcher's client library loses
// of a failed connection attempt: text it made with vasprintf, in a library
// built without frame pointers, so only the C library's frame names it
// (Brackle itself never calls vasprintf).
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:Fl::set_fonts\nleak:libfontconfig.so\nleak:libXft.so\n"
           "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgtk-x11-2.0.so\nleak:libgdk-x11-2.0.so\n"
           "leak:__vasprintf_internal\n";
}

int main(int argc, char **argv)
{
    // First of all, before any password can be read.
    if (!core_dumps_forbid())
        std::fprintf(stderr, "brackle: core dumps could not be turned off\n");
    return run_app(argc, argv);
}
