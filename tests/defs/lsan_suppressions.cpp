// Fontconfig's cache and the toolkit's list of system fonts live until the
// process ends by design; the leak checker of sanitizer builds must not
// count them against the windows these tests open.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:Fl::set_fonts\nleak:libfontconfig.so\nleak:libXft.so\n"
           "leak:__vasprintf_internal\n";
}
