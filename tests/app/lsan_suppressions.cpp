// Fontconfig keeps its font cache until the process ends; the leak checker
// of sanitizer builds must not count it against the windows these tests open.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libXft.so\n";
}
