// The builder's manifest: JSON with settings, messages, language blocks,
// included files, an optional runtime directory and further data.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "../../src/media/config_ids.h"
#include "../../src/media/untar_core.h"
#include "file_io.h"
#include "qlxpack.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace qlxpack {

namespace {

// Accepts only 1 to 10 decimal digits. Ten digits always fit in a long long, so strtoll cannot
// overflow, and anything above INT_MAX is refused: "4294967295" fails, while "007" gives 7.
bool parseId(const std::string& key, int& id) {
    if (key.empty() || key.size() > 10) return false;
    for (char c : key)
        if (c < '0' || c > '9') return false;
    const long long value = std::strtoll(key.c_str(), nullptr, 10);
    if (value > INT_MAX) return false;
    id = static_cast<int>(value);
    return true;
}

// Numeric keys are tried first. Keys starting with "cfg" must match an entry of CONFIG_ID_NAMES
// exactly, and an unknown one gets its own message. Any other key, such as "-1" or "name", is
// refused.
bool settingId(const std::string& key, int& id, std::string& error) {
    if (parseId(key, id)) return true;
    if (key.rfind("cfg", 0) == 0) {
        for (const ConfigIdName& entry : CONFIG_ID_NAMES) {
            if (key == entry.name) {
                id = entry.id;
                return true;
            }
        }
        error = "unknown setting name \"" + key + "\"";
        return false;
    }
    error = "setting id is neither a number nor a cfg name: \"" + key + "\"";
    return false;
}

// Turns a setting value into the bytes stored in the media. With codePage 65001, strings are only
// checked as UTF-8 and kept as they are; otherwise they are converted to code page 1252. Integers
// keep their JSON text (42 becomes "42"), and booleans become "1" or "0". Floats, null, arrays and
// objects are refused.
bool settingText(const json& value, bool utf8Settings, const std::string& key, std::string& bytes,
                 std::string& error) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (utf8Settings) {
            std::u16string check;
            if (!utf8ToUtf16(text, check)) {
                error = "setting " + key + " is not valid UTF-8";
                return false;
            }
            bytes = text;
        } else if (!utf8ToCp1252(text, bytes)) {
            error = "setting " + key + " has characters outside code page 1252 (set \"codePage\": 65001)";
            return false;
        }
        return true;
    }
    if (value.is_number_integer()) {
        bytes = value.dump();
        return true;
    }
    if (value.is_boolean()) {
        bytes = value.get<bool>() ? "1" : "0";
        return true;
    }
    error = "setting " + key + " must be a string, an integer or a boolean";
    return false;
}

// Every entry of the search sequence should start with a kind the launcher
// knows: it skips other entries without a word (which keeps media with a
// newer kind usable by older launchers, and hides a typo).
void checkSearchSequence(const std::string& sequence, std::vector<std::string>& warnings) {
    // The condition start <= size lets the piece after the last ';' be visited too, and empty
    // pieces are skipped without a word. For "x;": start 0 gives "x"; start 2 equals the size and
    // gives ""; start 3 ends the loop.
    size_t start = 0;
    while (start <= sequence.size()) {
        const size_t end = std::min(sequence.find(';', start), sequence.size());
        const std::string entry = sequence.substr(start, end - start);
        if (!entry.empty() && std::string(SEARCH_ENTRY_KINDS).find(entry[0]) == std::string::npos)
            warnings.push_back("search sequence entry \"" + entry + "\" has the unknown kind '" + entry[0] +
                               "' (known: " + SEARCH_ENTRY_KINDS + "): the launcher skips it");
        start = end + 1;
    }
}

// Collects every problem of a manifest, each with its JSON path.
struct Problems {
    // Holds a reference to manifest.problems. parseManifest resets the manifest before it creates
    // this object, so the reference points at the fresh list.
    std::vector<std::string>& list;
    void add(const std::string& path, const std::string& why) { list.push_back(path + ": " + why); }
};

// Top-level keys get no prefix: member("", "jre") is "jre", and member("settings", "12") is
// "settings.12".
std::string member(const std::string& parent, const std::string& key) {
    return parent.empty() ? key : parent + "." + key;
}

std::string element(const std::string& parent, size_t index) { return parent + "[" + std::to_string(index) + "]"; }

// Each entry needs a numeric id that is unique within this object and a UTF-8 string, which is
// converted to UTF-16. A bad entry is reported and skipped while the rest are still read; "7" and
// "07" collide as the same id.
void readMessages(const json& object, const std::string& where, std::vector<Message>& out, Problems& problems) {
    if (!object.is_object()) {
        problems.add(where, "must be an object of id: text");
        return;
    }
    std::set<int> seen;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string path = member(where, it.key());
        Message message;
        if (!parseId(it.key(), message.id)) {
            problems.add(path, "message id is not a number: \"" + it.key() + "\"");
            continue;
        }
        if (!seen.insert(message.id).second) {
            problems.add(path, "message " + it.key() + " given twice");
            continue;
        }
        if (!it.value().is_string() || !utf8ToUtf16(it.value().get_ref<const std::string&>(), message.text)) {
            problems.add(path, "message " + it.key() + " must be a UTF-8 string");
            continue;
        }
        out.push_back(std::move(message));
    }
}

// A path of the manifest, relative to its directory; `directory` says what
// must be there.
bool readPath(const json& value, const fs::path& baseDir, const std::string& where, const std::string& what,
              bool directory, fs::path& out, Problems& problems) {
    // Relative paths resolve against baseDir, the manifest's directory, and absolute ones are
    // kept. The error_code overloads make a failing status check count as "not found" instead of
    // throwing.
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
        problems.add(where, "must be a non-empty path");
        return false;
    }
    const fs::path p = pathFromUtf8(value.get_ref<const std::string&>());
    out = p.is_absolute() ? p : baseDir / p;
    std::error_code ec;
    if (directory ? !fs::is_directory(out, ec) : !fs::is_regular_file(out, ec)) {
        problems.add(where, what + " not found (no such " + (directory ? "directory" : "file") + "): " + shown(out));
        return false;
    }
    return true;
}

// Versions as the launcher compares them: numbers separated by . _ - or +.
bool isVersion(const std::string& text) {
    if (text.empty()) return false;
    bool digit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (std::string("._-+").find(c) != std::string::npos && digit) {
            digit = false;
        } else {
            return false;
        }
    }
    return digit;
}

// Why the launcher would refuse to extract an included file of this name (or
// Windows would put it elsewhere), or "" when it takes it: the name must stay
// below the extraction directory, at most one directory deep (the launcher
// creates one level), in components Windows keeps as they are.
std::string unsafeNameReason(const std::string& name) {
    // Works on the name's code page 1252 bytes. front() relies on the caller having already
    // refused empty names. "lib\a.dll" passes, "a\b\c" is more than one directory deep, and "a\"
    // has an empty part.
    if (name.find('/') != std::string::npos) return "contains '/' (use '\\' between directory and name)";
    if (name.find(':') != std::string::npos) return "contains ':' (a drive letter or a stream)";
    for (unsigned char c : name)
        if (c < 0x20 || std::string("<>\"|?*").find(static_cast<char>(c)) != std::string::npos)
            return "contains a character Windows refuses in file names";
    if (name.front() == '\\') return "is absolute";
    if (std::count(name.begin(), name.end(), '\\') > 1) return "is more than one directory deep";
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = std::min(name.find('\\', start), name.size());
        const std::string part = name.substr(start, end - start);
        if (part.empty()) return "has an empty part";
        if (part == "." || part == "..") return "has the part \"" + part + "\"";
        if (part.back() == '.' || part.back() == ' ') return "has a part ending in '.' or ' ' (Windows drops it)";
        // When a part is flagged, the message shows the part before its first '.', without
        // trailing spaces and in upper case: "con .txt" gives "CON".
        if (isDeviceName(part)) {
            std::string device = part.substr(0, part.find('.'));
            while (device.back() == ' ') device.pop_back();
            for (char& c : device) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return "names the device " + device;
        }
        start = end + 1;
    }
    return {};
}

// Folds with std::tolower for the case-insensitive duplicate check. Under the default "C" locale
// only A to Z change, so code page 1252 letters above 0x7F are compared as they are.
std::string lowerAscii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Collects every problem instead of stopping at the first one, and succeeds only when none were
// found. Warnings never fail the parse. On failure, error holds all problems joined by newlines.
bool parseManifest(const std::string& text, const fs::path& baseDir, Manifest& manifest, std::string& error,
                   const ManifestRules& rules) {
    manifest = Manifest{};
    Problems problems{manifest.problems};
    const auto finish = [&]() {
        error.clear();
        for (const std::string& line : manifest.problems) error += (error.empty() ? "" : "\n") + line;
        return manifest.problems.empty();
    };
    // With exceptions disabled, a syntax error yields a discarded value instead of throwing.
    const json root = json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        problems.add("(manifest)", "manifest is not a JSON object");
        return finish();
    }
    static const std::set<std::string> known = {"settings", "messages", "languages", "files",
                                                "jre",      "integrity", "data",     "codePage"};
    // Unknown top-level keys are reported, but the rest of the manifest is still checked.
    for (auto it = root.begin(); it != root.end(); ++it)
        if (!known.count(it.key())) problems.add(it.key(), "unknown manifest entry \"" + it.key() + "\"");

    bool utf8Settings = false;
    // codePage is read before the settings because settingText depends on it, whatever the key
    // order in the JSON. A missing value means 1252, and a non-number such as "65001" equals
    // neither value and is reported.
    if (root.contains("codePage")) {
        const json& cp = root["codePage"];
        if (cp == 65001)
            utf8Settings = true;
        else if (cp != 1252)
            problems.add("codePage", "codePage must be 1252 or 65001");
    }

    if (root.contains("settings")) {
        const json& settings = root["settings"];
        if (!settings.is_object()) problems.add("settings", "settings must be an object of id: value");
        std::set<int> seen;
        // The is_object test in the condition keeps a settings value that is not an object,
        // already reported above, from being iterated.
        for (auto it = settings.begin(); settings.is_object() && it != settings.end(); ++it) {
            const std::string path = member("settings", it.key());
            Setting setting;
            std::string why;
            if (!settingId(it.key(), setting.id, why)) {
                problems.add(path, why);
                continue;
            }
            // Duplicates are found by id, so a number and the cfg name of the same id collide.
            if (!seen.insert(setting.id).second) {
                problems.add(path, "setting " + std::to_string(setting.id) + " given twice");
                continue;
            }
            if (!settingText(it.value(), utf8Settings, it.key(), setting.bytes, why)) {
                problems.add(path, why);
                continue;
            }
            // An empty version is allowed; only non-empty text of the two version settings must
            // pass isVersion.
            if ((setting.id == cfgMinJavaVersion || setting.id == cfgMaxJavaVersion) && !setting.bytes.empty() &&
                !isVersion(setting.bytes))
                problems.add(path, "not a version (numbers separated by '.', '_', '-' or '+'): \"" +
                                       cp1252ToUtf8(setting.bytes) + "\"");
            if (setting.id == cfgJvmSearchSequence) checkSearchSequence(setting.bytes, manifest.warnings);
            manifest.settings.push_back(std::move(setting));
        }
    }

    if (root.contains("messages")) readMessages(root["messages"], "messages", manifest.messages, problems);

    if (root.contains("languages")) {
        const json& languages = root["languages"];
        if (!languages.is_array()) problems.add("languages", "languages must be an array");
        for (size_t i = 0; languages.is_array() && i < languages.size(); ++i) {
            const json& entry = languages[i];
            const std::string path = element("languages", i);
            LanguageBlock block;
            // A block without a string "code" is skipped. Unknown keys and a non-ASCII code are
            // reported, but the block is still kept so that its messages are checked too.
            if (!entry.is_object() || !entry.contains("code") || !entry["code"].is_string()) {
                problems.add(path, "every language block needs a \"code\" string");
                continue;
            }
            for (auto it = entry.begin(); it != entry.end(); ++it)
                if (it.key() != "code" && it.key() != "messages")
                    problems.add(path + "." + it.key(), "unknown language block entry \"" + it.key() + "\"");
            block.code = entry["code"].get<std::string>();
            if (std::any_of(block.code.begin(), block.code.end(),
                            [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
                problems.add(path + ".code", "language code must be ASCII: \"" + block.code + "\"");
            if (entry.contains("messages")) readMessages(entry["messages"], path + ".messages", block.messages, problems);
            manifest.languages.push_back(std::move(block));
        }
    }

    if (root.contains("files")) {
        const json& files = root["files"];
        if (!files.is_array()) problems.add("files", "files must be an array");
        std::set<std::string> names;
        for (size_t i = 0; files.is_array() && i < files.size(); ++i) {
            const json& entry = files[i];
            const std::string path = element("files", i);
            IncludedFile file;
            if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
                entry["name"].get_ref<const std::string&>().empty()) {
                problems.add(path + ".name", "every included file needs a \"name\"");
                continue;
            }
            const std::string& name = entry["name"].get_ref<const std::string&>();
            for (auto it = entry.begin(); it != entry.end(); ++it)
                if (it.key() != "name" && it.key() != "path" && it.key() != "text")
                    problems.add(path + "." + it.key(), "unknown included file entry \"" + it.key() + "\"");
            if (entry.contains("path") && entry.contains("text"))
                problems.add(path, "included file " + name + " has both a \"path\" and a \"text\"");
            // The name checks are chained, so each name gets at most one name problem. The
            // duplicate check sees only names that passed the others, compared in lower case:
            // "Readme.txt" and "README.TXT" collide.
            if (name.find(';') != std::string::npos) {
                problems.add(path + ".name", "included file name contains ';': " + name);
            } else if (!utf8ToCp1252(name, file.name)) {
                problems.add(path + ".name", "included file name has characters outside code page 1252: " + name);
            } else if (const std::string why = rules.launcherSafeNames ? unsafeNameReason(file.name) : "";
                       !why.empty()) {
                problems.add(path + ".name", "the launcher would not extract \"" + name + "\": it " + why);
            } else if (!names.insert(lowerAscii(file.name)).second) {
                problems.add(path + ".name", "included file name given twice (Windows ignores case): " + name);
            }
            // An entry with a bad name still has its content checked and is still pushed, so all
            // of its problems are listed. Text content is the UTF-8 bytes of the JSON string, and
            // is not converted to code page 1252.
            if (entry.contains("text")) {
                if (!entry["text"].is_string())
                    problems.add(path + ".text", "\"text\" must be a string");
                else
                    file.content = entry["text"].get<std::string>();
            } else if (!entry.contains("path")) {
                problems.add(path, "included file " + name + " needs a \"path\" or a \"text\"");
            } else {
                readPath(entry["path"], baseDir, path + ".path", "included file " + name, false, file.path, problems);
            }
            manifest.files.push_back(std::move(file));
        }
    }

    if (root.contains("jre")) {
        fs::path p;
        // jre and data are set only when the path exists and is of the right kind, a directory or
        // a regular file.
        if (readPath(root["jre"], baseDir, "jre", "runtime directory", true, p, problems)) manifest.jre = p;
    }
    if (root.contains("integrity")) {
        if (!root["integrity"].is_boolean())
            problems.add("integrity", "integrity must be true or false");
        else
            manifest.integrity = root["integrity"].get<bool>();
    }
    if (root.contains("data")) {
        fs::path p;
        if (readPath(root["data"], baseDir, "data", "data file", false, p, problems)) manifest.data = p;
    }
    return finish();
}

// Reads the whole file in binary and resolves paths against its parent directory. On failure, each
// problem is prefixed with the manifest's path and error is rebuilt from the prefixed lines. An
// unreadable file leaves problems empty, which the command line uses to tell an I/O failure from a
// wrong manifest.
bool loadManifest(const fs::path& file, Manifest& manifest, std::string& error, const ManifestRules& rules) {
    manifest = Manifest{};
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read manifest " + shown(file);
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (!parseManifest(text.str(), file.parent_path(), manifest, error, rules)) {
        for (std::string& problem : manifest.problems) problem = shown(file) + ": " + problem;
        error.clear();
        for (const std::string& line : manifest.problems) error += (error.empty() ? "" : "\n") + line;
        return false;
    }
    return true;
}

}  // namespace qlxpack
