// Under LeakSanitizer (the sanitizer build of the tests), the toolkit's font
// list and fontconfig's caches are process-lifetime allocations that are
// never freed by design; they are not our leaks. One definition per test
// program: add further toolkit-owned patterns here.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:Fl::set_fonts\n"
           "leak:libfontconfig.so\n"
           "leak:__vasprintf_internal\n";
}
