// The builder's manifest: JSON with settings, messages, language blocks,
// included files, an optional runtime directory and further data.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "../../src/media/config_ids.h"
#include "qlxpack.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace qlxpack {

namespace {

bool parseId(const std::string& key, int& id) {
    if (key.empty() || key.size() > 10) return false;
    for (char c : key)
        if (c < '0' || c > '9') return false;
    const long long value = std::strtoll(key.c_str(), nullptr, 10);
    if (value > INT_MAX) return false;
    id = static_cast<int>(value);
    return true;
}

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

bool readMessages(const json& object, const std::string& where, std::vector<Message>& out, std::string& error) {
    if (!object.is_object()) {
        error = where + " must be an object of id: text";
        return false;
    }
    std::set<int> seen;
    for (auto it = object.begin(); it != object.end(); ++it) {
        Message message;
        if (!parseId(it.key(), message.id)) {
            error = where + ": message id is not a number: \"" + it.key() + "\"";
            return false;
        }
        if (!seen.insert(message.id).second) {
            error = where + ": message " + it.key() + " given twice";
            return false;
        }
        if (!it.value().is_string() || !utf8ToUtf16(it.value().get_ref<const std::string&>(), message.text)) {
            error = where + ": message " + it.key() + " must be a UTF-8 string";
            return false;
        }
        out.push_back(std::move(message));
    }
    return true;
}

bool readPath(const json& value, const fs::path& baseDir, const std::string& what, fs::path& out,
              std::string& error) {
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
        error = what + " must be a non-empty path";
        return false;
    }
    fs::path p(value.get<std::string>());
    out = p.is_absolute() ? p : baseDir / p;
    return true;
}

}  // namespace

bool parseManifest(const std::string& text, const fs::path& baseDir, Manifest& manifest, std::string& error) {
    manifest = Manifest{};
    const json root = json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        error = "manifest is not a JSON object";
        return false;
    }
    static const std::set<std::string> known = {"settings", "messages", "languages", "files",
                                                "jre",      "integrity", "data",     "codePage"};
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (!known.count(it.key())) {
            error = "unknown manifest entry \"" + it.key() + "\"";
            return false;
        }
    }

    bool utf8Settings = false;
    if (root.contains("codePage")) {
        const json& cp = root["codePage"];
        if (cp == 1252) {
            utf8Settings = false;
        } else if (cp == 65001) {
            utf8Settings = true;
        } else {
            error = "codePage must be 1252 or 65001";
            return false;
        }
    }

    if (root.contains("settings")) {
        const json& settings = root["settings"];
        if (!settings.is_object()) {
            error = "settings must be an object of id: value";
            return false;
        }
        std::set<int> seen;
        for (auto it = settings.begin(); it != settings.end(); ++it) {
            Setting setting;
            if (!settingId(it.key(), setting.id, error)) return false;
            if (!seen.insert(setting.id).second) {
                error = "setting " + std::to_string(setting.id) + " given twice";
                return false;
            }
            if (!settingText(it.value(), utf8Settings, it.key(), setting.bytes, error)) return false;
            if (setting.id == cfgJvmSearchSequence) checkSearchSequence(setting.bytes, manifest.warnings);
            manifest.settings.push_back(std::move(setting));
        }
    }

    if (root.contains("messages") && !readMessages(root["messages"], "messages", manifest.messages, error))
        return false;

    if (root.contains("languages")) {
        const json& languages = root["languages"];
        if (!languages.is_array()) {
            error = "languages must be an array";
            return false;
        }
        for (const json& entry : languages) {
            LanguageBlock block;
            if (!entry.is_object() || !entry.contains("code") || !entry["code"].is_string()) {
                error = "every language block needs a \"code\" string";
                return false;
            }
            block.code = entry["code"].get<std::string>();
            for (char c : block.code) {
                if (static_cast<unsigned char>(c) >= 0x80) {
                    error = "language code must be ASCII: \"" + block.code + "\"";
                    return false;
                }
            }
            if (entry.contains("messages") &&
                !readMessages(entry["messages"], "language " + block.code, block.messages, error))
                return false;
            manifest.languages.push_back(std::move(block));
        }
    }

    if (root.contains("files")) {
        const json& files = root["files"];
        if (!files.is_array()) {
            error = "files must be an array";
            return false;
        }
        for (const json& entry : files) {
            IncludedFile file;
            if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
                entry["name"].get_ref<const std::string&>().empty()) {
                error = "every included file needs a \"name\"";
                return false;
            }
            file.name = entry["name"].get<std::string>();
            if (file.name.find(';') != std::string::npos) {
                error = "included file name contains ';': " + file.name;
                return false;
            }
            if (!utf8ToCp1252(entry["name"].get<std::string>(), file.name)) {
                error = "included file name has characters outside code page 1252: " +
                        entry["name"].get<std::string>();
                return false;
            }
            if (entry.contains("text")) {
                if (!entry["text"].is_string()) {
                    error = "included file " + file.name + ": \"text\" must be a string";
                    return false;
                }
                file.content = entry["text"].get<std::string>();
            } else if (!entry.contains("path") ||
                       !readPath(entry["path"], baseDir, "included file " + file.name + ": \"path\"", file.path,
                                 error)) {
                if (error.empty()) error = "included file " + file.name + " needs a \"path\" or a \"text\"";
                return false;
            }
            manifest.files.push_back(std::move(file));
        }
    }

    if (root.contains("jre")) {
        fs::path p;
        if (!readPath(root["jre"], baseDir, "jre", p, error)) return false;
        manifest.jre = p;
    }
    if (root.contains("integrity")) {
        if (!root["integrity"].is_boolean()) {
            error = "integrity must be true or false";
            return false;
        }
        manifest.integrity = root["integrity"].get<bool>();
    }
    if (root.contains("data")) {
        fs::path p;
        if (!readPath(root["data"], baseDir, "data", p, error)) return false;
        manifest.data = p;
    }
    return true;
}

bool loadManifest(const fs::path& file, Manifest& manifest, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read manifest " + file.string();
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (!parseManifest(text.str(), file.parent_path(), manifest, error)) {
        error = file.string() + ": " + error;
        return false;
    }
    return true;
}

}  // namespace qlxpack
