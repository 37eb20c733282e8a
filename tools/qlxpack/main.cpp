// qlxpack command line:
//   qlxpack build MANIFEST.json -t TEMPLATE.exe -o OUT.exe [--sign-command CMD] [--verbose]
//   qlxpack inspect FILE.exe
//   qlxpack verify FILE.exe
//   qlxpack settings-reference
#include <chrono>
#include <cstdio>
#include <cstring>
#ifdef _WIN32
#include <io.h>
// On Windows the POSIX names isatty and fileno are mapped to the C runtime's underscore forms, so
// the terminal check in build compiles unchanged on both platforms.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif
#include <iostream>
#include <string>
#include <vector>

#include "file_io.h"
#include "qlxpack.h"

namespace {

// Exit codes: 1 for a failure to read or write, 2 for a wrong manifest or
// command line.
constexpr int EXIT_IO_FAILURE = 1;
constexpr int EXIT_WRONG_INPUT = 2;

// Prints the synopsis to stderr and returns the wrong-input code, so every malformed command line
// ends with exit code 2.
int usage() {
    std::cerr << "usage: qlxpack build MANIFEST.json -t TEMPLATE.exe -o OUT.exe [--sign-command CMD] [--verbose]\n"
                 "       (CMD runs on the finished file, named by {file}, before it is put in place)\n"
                 "       qlxpack inspect FILE.exe\n"
                 "       qlxpack verify FILE.exe\n"
                 "       qlxpack settings-reference   (docs/settings.md)\n";
    return EXIT_WRONG_INPUT;
}

// Every error string ends here, whether it comes from buildInstaller, readMedia or a manifest that
// could not be read, and each one gives exit code 1.
int fail(const std::string& error) {
    std::cerr << "qlxpack: error: " << error << "\n";
    return EXIT_IO_FAILURE;
}

// Every problem of the manifest, one a line.
int manifestWrong(const std::vector<std::string>& problems) {
    for (const std::string& problem : problems) std::cerr << "qlxpack: error: " << problem << "\n";
    return EXIT_WRONG_INPUT;
}

// Arguments after "build" may come in any order. The first one not starting with '-' is the
// manifest. A second such argument, an unknown option, or -t, -o or --sign-command given last with
// no value all fall to usage. A repeated -t or -o overwrites the earlier value.
int build(int argc, char** argv) {
    std::string manifestPath, templatePath, outputPath;  // UTF-8
    qlxpack::BuildOptions options;
    bool verbose = false;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--sign-command") && i + 1 < argc) {
            options.signCommand = argv[++i];
        } else if (!std::strcmp(argv[i], "--verbose")) {
            verbose = true;
        } else if (!std::strcmp(argv[i], "-t") && i + 1 < argc) {
            templatePath = argv[++i];
        } else if (!std::strcmp(argv[i], "-o") && i + 1 < argc) {
            outputPath = argv[++i];
        } else if (argv[i][0] != '-' && manifestPath.empty()) {
            manifestPath = argv[i];
        } else {
            return usage();
        }
    }
    if (manifestPath.empty() || templatePath.empty() || outputPath.empty()) return usage();
    qlxpack::Manifest manifest;
    std::string error;
    const bool valid = qlxpack::loadManifest(qlxpack::pathFromUtf8(manifestPath), manifest, error);
    for (const std::string& warning : manifest.warnings) std::cerr << "qlxpack: warning: " << warning << "\n";
    // Warnings are printed even when loading fails. loadManifest leaves problems empty only when
    // the file itself could not be read, so that case exits 1 as an I/O failure, while listed
    // problems exit 2 as a wrong manifest.
    if (!valid) return manifest.problems.empty() ? fail(error) : manifestWrong(manifest.problems);
    // On a terminal, a build that takes longer than a second shows how far
    // it has come.
    const auto start = std::chrono::steady_clock::now();
    bool progressShown = false;
    if (isatty(fileno(stderr))) {
        // The lambda captures start and progressShown by reference; both outlive the
        // buildInstaller call that invokes it. It stays silent during the first second, and once
        // shown it reports on every call. A total of 0 shows 100%, and done >> 20 gives whole MiB:
        // 3,500,000 bytes shows as 3.
        options.progress = [&](uint64_t done, uint64_t total) {
            if (!progressShown && std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) return;
            progressShown = true;
            std::cerr << "\rqlxpack: writing " << (total ? done * 100 / total : 100) << "% (" << (done >> 20)
                      << " of " << (total >> 20) << " MiB)" << std::flush;
        };
    }
    qlxpack::BuildReport report;
    const bool built = qlxpack::buildInstaller(manifest, qlxpack::pathFromUtf8(templatePath),
                                               qlxpack::pathFromUtf8(outputPath), error, options, &report);
    // Ends the line that the '\r' updates kept rewriting, so that notes and errors start on a line
    // of their own.
    if (progressShown) std::cerr << "\n";
    // Notes are printed whether or not the build succeeded.
    for (const std::string& note : report.notes) std::cerr << "qlxpack: " << note << "\n";
    if (!built) return fail(error);
    if (verbose)
        for (const auto& [what, size] : report.written) std::cout << "  " << what << ": " << size << " bytes\n";
    std::cout << "qlxpack: wrote " << outputPath << "\n";
    return 0;
}

}  // namespace

// The arguments as UTF-8 text.
int run(int argc, char** argv) {
    // "settings-reference" is accepted only as the sole argument; with anything after it, no later
    // branch matches and usage follows.
    if (argc == 2 && !std::strcmp(argv[1], "settings-reference")) {
        qlxpack::writeSettingsReference(std::cout);
        return 0;
    }
    if (argc < 3) return usage();
    const std::string command = argv[1];
    if (command == "build") return build(argc, argv);
    // inspect and verify take exactly one file.
    if (argc != 3) return usage();
    qlxpack::MediaContents contents;
    std::string error;
    if (command == "inspect") {
        if (!qlxpack::readMedia(qlxpack::pathFromUtf8(argv[2]), contents, error)) return fail(error);
        qlxpack::printMedia(contents, std::cout);
        return 0;
    }
    if (command == "verify") {
        const bool read = qlxpack::readMedia(qlxpack::pathFromUtf8(argv[2]), contents, error);
        // The mismatch is tested before the result of the read, because readMedia computes the CRC
        // right after the header; damage that makes a later part unreadable is therefore still
        // reported as a mismatch rather than as a read error.
        if (contents.crcComputed && contents.computedCrc != contents.storedCrc) {
            std::cout << "checksum MISMATCH\n";
            return 1;
        }
        if (!read) return fail(error);
        // The read succeeded, but the checked length reaches past the end of the file, so no
        // checksum could be computed; this also counts as a mismatch with exit 1.
        if (!contents.crcComputed) {
            std::cout << "checksum MISMATCH (checked range beyond the end of the file)\n";
            return 1;
        }
        std::cout << "checksum ok" << (contents.integrityFlag ? "" : " (integrity flag off: the launcher skips the check)")
                  << "\n";
        return 0;
    }
    return usage();
}

#ifdef _WIN32
// Windows hands the command line over in UTF-16: every name reaches the
// builder, also those the ANSI code page cannot hold.
int wmain(int argc, wchar_t** wargv) {
    // Each UTF-16 argument becomes a UTF-8 string in texts. argv points into those strings, so
    // texts must outlive run. The trailing nullptr keeps the usual argv[argc] == nullptr rule.
    std::vector<std::string> texts;
    for (int i = 0; i < argc; ++i)
        texts.push_back(qlxpack::utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(wargv[i]))));
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    return run(argc, argv.data());
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
