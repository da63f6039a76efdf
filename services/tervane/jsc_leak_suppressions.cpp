// Linked into the services' test program: the script engine stays up for the life of the
// process (its blocks at exit are not reported).
extern "C" const char *__lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
