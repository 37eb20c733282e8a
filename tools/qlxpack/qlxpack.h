// qlxpack: writes the media (settings, messages, language blocks, included
// files, further data) behind the last section of a launcher template, and
// reads it back for inspection. The core is portable C++ so that it builds
// natively as the command-line tool and with mingw-w64 into the test
// programs, which pack their installers in-process.
#ifndef QLXPACK_H
#define QLXPACK_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "media/media_parser.h"

namespace qlxpack {

struct Setting {
    int id = 0;
    std::string bytes;  // narrow text exactly as written to the media
};

// Messages and language blocks as the media holds them (the launcher's
// reader and the builder share the types).
using Message = MediaMessage;
using LanguageBlock = MediaLanguageBlock;

struct IncludedFile {
    std::string name;                     // relative name below the extraction directory
    std::filesystem::path path;           // source file, unless `content` is set
    std::optional<std::string> content;   // in-memory content
};

struct Manifest {
    std::vector<Setting> settings;
    std::vector<Message> messages;
    std::vector<LanguageBlock> languages;
    std::vector<IncludedFile> files;
    std::optional<std::filesystem::path> jre;   // runtime directory packed as "jre.tar.gz"
    bool integrity = true;
    std::optional<std::filesystem::path> data;  // further data for the Java side
    std::vector<std::string> warnings;          // what the build goes on with, but the author should see
    std::vector<std::string> problems;          // every error, "json.path: reason"; empty when valid
};

struct ManifestRules {
    // Refuse included-file names the launcher would not extract ("..",
    // drive letters, device names, ...). Tests of the launcher's own
    // refusal build such media on purpose.
    bool launcherSafeNames = true;
};

// Reads a JSON manifest; relative paths are resolved against `baseDir` and
// must exist. Every problem is collected in `manifest.problems`; `error`
// holds them one a line. A manifest that cannot be read at all leaves
// `problems` empty.
bool parseManifest(const std::string& json, const std::filesystem::path& baseDir, Manifest& manifest,
                   std::string& error, const ManifestRules& rules = {});
bool loadManifest(const std::filesystem::path& file, Manifest& manifest, std::string& error,
                  const ManifestRules& rules = {});

// What stands for the finished file's path (quoted) in a signing command.
constexpr char SIGN_FILE_PLACEHOLDER[] = "{file}";

struct BuildOptions {
    // Run on the finished file before it is renamed into place (empty: none),
    // e.g. "osslsigncode sign ... -in {file} -out {file}.signed && mv {file}.signed {file}".
    std::string signCommand;
    // Called as the installer grows (about every MiB, and once at the end
    // with done == total); `total` is an estimate (settings and messages
    // are not counted ahead).
    std::function<void(uint64_t done, uint64_t total)> progress;
};

// What a build tells its author besides errors.
struct BuildReport {
    std::vector<std::string> notes;                        // what it did on its own
    std::vector<std::pair<std::string, uint64_t>> written;  // the parts written and their sizes
};

// Writes `output` = template + media. The output appears only when complete
// (and signed, with a signing command). A template's own signature is left
// out (and named in a note).
bool buildInstaller(const Manifest& manifest, const std::filesystem::path& templatePath,
                    const std::filesystem::path& output, std::string& error, const BuildOptions& options = {},
                    BuildReport* report = nullptr);

// Packs a runtime directory as a gzip-compressed ustar archive ("L" entries
// for long names). `uncompressedSize` receives the size of the tar stream.
// The bytes depend on the directory's names and contents only, and on
// SOURCE_DATE_EPOCH, the time given to every entry (0 when unset).
bool writeJreArchive(const std::filesystem::path& dir, const std::filesystem::path& archive,
                     uint64_t& uncompressedSize, std::string& error);

// SOURCE_DATE_EPOCH in seconds (0 when unset); fails on anything but digits.
bool sourceDateEpoch(uint64_t& seconds, std::string& error);

// Where the parts of a PE32+ image lie in its file.
struct ImageLayout {
    uint64_t mediaStart = 0;           // the end of the last section's raw data
    uint64_t fileSize = 0;
    uint64_t securityEntryOffset = 0;  // of the security directory entry; 0: the image has none
    uint64_t certificateOffset = 0;    // the certificate table (a signature); size 0: none
    uint64_t certificateSize = 0;
};

// Reads the layout after checking that the file is a PE32+ image. Fails when
// it is not one.
bool readImageLayout(const std::filesystem::path& file, ImageLayout& layout, std::string& error);

// What a media holds, read back from an installer.
struct MediaContents {
    uint64_t mediaStart = 0;
    uint32_t magic = 0;
    int32_t integrityFlag = 0;
    uint32_t storedCrc = 0;
    int64_t checkedLength = 0;
    bool crcComputed = false;     // integrity flag set and the checked range present
    uint32_t computedCrc = 0;
    std::vector<Setting> settings;
    std::vector<Message> messages;
    std::vector<LanguageBlock> languages;
    uint64_t includedFilesOffset = 0;
    struct File {
        std::string name;
        int64_t size = 0;
        uint64_t offset = 0;  // of the data, absolute in the file
    };
    std::vector<File> files;
    uint64_t afterIncludedFilesOffset = 0;
    uint64_t fileSize = 0;
    uint64_t certificateOffset = 0;  // of a signature's certificate table; size 0: unsigned
    uint64_t certificateSize = 0;
};

bool readMedia(const std::filesystem::path& installer, MediaContents& contents, std::string& error);

// Descrambles included file `index` of `installer` into `out`.
bool extractIncludedFile(const std::filesystem::path& installer, const MediaContents& contents, size_t index,
                         std::string& out, std::string& error);

void printMedia(const MediaContents& contents, std::ostream& out);

// The settings reference (docs/settings.md) in Markdown, from the table of
// setting names.
void writeSettingsReference(std::ostream& out);

// Text conversions used by the manifest reader (exposed for tests).
bool utf8ToUtf16(const std::string& in, std::u16string& out);
std::string utf16ToUtf8(const std::u16string& in);
bool utf8ToCp1252(const std::string& in, std::string& out);
std::string cp1252ToUtf8(const std::string& in);

}  // namespace qlxpack

#endif
