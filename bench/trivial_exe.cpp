// The trivial Windows program of bench/launch_start.py: it starts and ends,
// so that a launcher start can be compared with the cost of any start under
// Wine in the same session.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
