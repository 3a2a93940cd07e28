/* A small library for the loader tests. */
int ywfilestest_answer(void) { return 42; }
