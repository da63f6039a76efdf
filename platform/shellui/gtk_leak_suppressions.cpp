// Linked into the shell layer's test program: GTK's start-up keeps its session-bus connection,
// font sets and small GLib blocks for the life of the process; they are not reported.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libgtk-3.so\nleak:libgdk-3.so\nleak:g_malloc\nleak:libfontconfig.so\n";
}
