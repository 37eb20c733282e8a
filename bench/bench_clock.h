// The clock of the benchmark programs: seconds from the performance
// counter.
#ifndef QLX_BENCH_CLOCK_H
#define QLX_BENCH_CLOCK_H

#include <windows.h>

inline double now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

#endif
