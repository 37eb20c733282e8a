// One timed pass for bench/extract_untar.py:
//   qlx_extract_bench extract INSTALLER DIR  the launcher's extractIncludedFiles into DIR
//   qlx_extract_bench untar ARCHIVE DIR      the launcher's untar of ARCHIVE into DIR
// Prints "<seconds> <peak working set bytes> <peak pagefile bytes>" on
// standard output; exit code 1 when the step failed.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

#include "bench_clock.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "host/progress.h"
#include "host/temp_dir.h"
#include "media/included_files.h"
#include "media/jre_archive.h"
#include "media/media_file.h"
#include "media/settings.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: qlx_extract_bench extract|untar INSTALLER|ARCHIVE DIR\n");
        return 2;
    }
    const std::wstring mode = argv[1];
    const std::string source = toFileCodePage(argv[2], nullptr);
    const std::string target = toFileCodePage(argv[3], nullptr);
    // The log goes where the launcher's would: into the temporary base.
    TempBase tempBase;
    configureNativeLog({false, false, [&tempBase] { return tempBase.wide(); }});
    ConfigBlock block;
    if (mode == L"extract") {
        Result<ConfigBlock> read = readConfiguration(argv[2]);
        if (!read) {
            std::fprintf(stderr, "cannot read the media: %ls\n", read.failure().text.c_str());
            return 1;
        }
        block = std::move(*read);
    }
    const Settings settings(block.settings);
    nativeLog(L"benchmark %s", mode.c_str());  // the log file exists before the clock starts

    const double start = now();
    bool ok = false;
    if (mode == L"extract") {
        const Result<ExtractionOutcome> outcome = extractIncludedFiles(
            argv[2], static_cast<int64_t>(block.includedFilesOffset), settings, target, noProgress());
        ok = outcome.ok() && outcome->code == 0;
    } else {
        ok = untar(source, target, noProgress(), 0).ok();
    }
    const double seconds = now() - start;

    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    std::printf("%.6f %llu %llu\n", seconds, static_cast<unsigned long long>(memory.PeakWorkingSetSize),
                static_cast<unsigned long long>(memory.PeakPagefileUsage));
    return ok ? 0 : 1;
}
