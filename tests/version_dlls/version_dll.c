/* A library that carries nothing but its version resource. */
__declspec(dllexport) int qlxVersionFixture(void) { return 1; }
