/* A plug-in with one exported function, loaded by the plug-in tests. */
int files_test_answer(void) { return 42; }
