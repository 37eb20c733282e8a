// Stand-in ucrtbase.dll for a runtime's bin directory: a marker export only,
// so that a test can tell this copy from the system's library.
extern "C" __declspec(dllexport) int qlxStandinUcrtbase(void) { return 1; }
