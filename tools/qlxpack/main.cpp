// qlxpack command line:
//   qlxpack build MANIFEST.json -t TEMPLATE.exe -o OUT.exe [--sign-command CMD] [--verbose]
//   qlxpack inspect FILE.exe
//   qlxpack verify FILE.exe
#include <cstring>
#include <iostream>
#include <string>

#include "qlxpack.h"

namespace {

int usage() {
    std::cerr << "usage: qlxpack build MANIFEST.json -t TEMPLATE.exe -o OUT.exe [--sign-command CMD] [--verbose]\n"
                 "       (CMD runs on the finished file, named by {file}, before it is put in place)\n"
                 "       qlxpack inspect FILE.exe\n"
                 "       qlxpack verify FILE.exe\n";
    return 2;
}

int fail(const std::string& error) {
    std::cerr << "qlxpack: error: " << error << "\n";
    return 1;
}

int build(int argc, char** argv) {
    std::string manifestPath, templatePath, outputPath;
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
    if (!qlxpack::loadManifest(manifestPath, manifest, error)) return fail(error);
    for (const std::string& warning : manifest.warnings) std::cerr << "qlxpack: warning: " << warning << "\n";
    qlxpack::BuildReport report;
    const bool built = qlxpack::buildInstaller(manifest, templatePath, outputPath, error, options, &report);
    for (const std::string& note : report.notes) std::cerr << "qlxpack: " << note << "\n";
    if (!built) return fail(error);
    if (verbose)
        for (const auto& [what, size] : report.written) std::cout << "  " << what << ": " << size << " bytes\n";
    std::cout << "qlxpack: wrote " << outputPath << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string command = argv[1];
    if (command == "build") return build(argc, argv);
    if (argc != 3) return usage();
    qlxpack::MediaContents contents;
    std::string error;
    if (command == "inspect") {
        if (!qlxpack::readMedia(argv[2], contents, error)) return fail(error);
        qlxpack::printMedia(contents, std::cout);
        return 0;
    }
    if (command == "verify") {
        const bool read = qlxpack::readMedia(argv[2], contents, error);
        if (contents.crcComputed && contents.computedCrc != contents.storedCrc) {
            std::cout << "checksum MISMATCH\n";
            return 1;
        }
        if (!read) return fail(error);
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
