// The launcher's settings (narrow text by numeric id) and messages (wide
// text by id, in the language chosen for the run), read once from the
// media's configuration block into values that the run hands to whatever
// needs them. Read-only once made, so any thread may read them.
#ifndef QLX_MEDIA_SETTINGS_H
#define QLX_MEDIA_SETTINGS_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/command_line.h"
#include "host/failure.h"
#include "media/media_parser.h"

class Settings {
public:
    Settings() = default;
    // A later entry with the same id replaces an earlier one.
    explicit Settings(const std::vector<std::pair<int32_t, std::string>>& entries);

    bool has(int id) const { return values_.count(id) != 0; }
    // The whole setting; empty when absent.
    std::string text(int id) const;
    // At most `limit` - 1 bytes of the setting; a longer one is cut and the
    // cut logged ("config string %d truncated").
    std::string text(int id, size_t limit) const;
    // The setting as a decimal number (leading blanks, optional sign,
    // digits); 0 when it has no digits or is absent. Read as text of at
    // most 5999 bytes.
    int integer(int id) const;
    bool flag(int id) const { return integer(id) != 0; }
    // The setting as wide text (see toWideText); empty when absent.
    std::wstring wideText(int id) const;

private:
    std::map<int, std::string> values_;
};

// The messages of the run and the locale they were chosen for.
class Messages {
public:
    Messages() = default;
    Messages(std::map<int, std::wstring> texts, std::string languageCode, std::string countryCode)
        : texts_(std::move(texts)), languageCode_(std::move(languageCode)), countryCode_(std::move(countryCode)) {}

    // The message text; empty when absent.
    std::wstring text(int id) const;
    // The message, or when it is empty the setting of the same number as
    // wide text (at most 5999 units).
    std::wstring textOrSetting(int id, const Settings& settings) const;
    // Two-letter codes of the selected locale; empty when none.
    const std::string& languageCode() const { return languageCode_; }
    const std::string& countryCode() const { return countryCode_; }

private:
    std::map<int, std::wstring> texts_;
    std::string languageCode_, countryCode_;
};

// The messages of the block for the language that `arguments` and the
// user's language settings choose: the default messages, then every
// language block whose code begins the chosen one, in media order. A block
// whose messages are damaged gives the media's read failure.
Result<Messages> selectMessages(const ConfigBlock& block, const ArgumentList& arguments);

// The locale code for the arguments and the user's language settings.
std::string selectLanguage(const ArgumentList& arguments);
// The locale table's code for a Windows language id: an exact match, else
// the primary language (id & 0x3FF), else "en".
std::string localeCodeForLanguageId(unsigned languageId);

// Setting text between widths, as the runtime library's formatted output
// converts a string of the other width (in its default locale).
std::wstring toWideText(const std::string& text);
std::string toNarrowText(const std::wstring& text);

// The user's message for a failed read of the media ("Internal Error: "
// and the primitive), after the read's detail went to the log.
Failure mediaReadFailure(const MediaError& error);

#endif
