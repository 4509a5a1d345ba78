// What speech-dispatcher's client library loses of a failed connection
// attempt (the tests start the core without a daemon): text it made with
// vasprintf, in a library built without frame pointers, so only the C
// library's frame names it. The core itself never calls vasprintf.
extern "C" const char *__lsan_default_suppressions() { return "leak:__vasprintf_internal\n"; }
