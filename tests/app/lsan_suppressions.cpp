// Fontconfig's cache, the toolkit's list of system fonts, what the system's
// file chooser (GTK, loaded by the toolkit) and the session-bus connection
// libsecret opens keep live until the process ends by design; the leak
// checker of sanitizer builds must not count them against these tests.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:Fl::set_fonts\nleak:libfontconfig.so\nleak:libXft.so\n"
           "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgtk-x11-2.0.so\nleak:libgdk-x11-2.0.so\n"
           "leak:libgio-2.0.so\nleak:libsecret-1.so\n"
           "leak:__vasprintf_internal\n";
}
