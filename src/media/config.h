// The configuration block behind the media header: settings (narrow text by
// numeric id), messages (wide text by id) in a default language with
// overrides per language, and the language choice. Filled by two passes on
// the main thread at start-up, read-only afterwards.
#ifndef QLX_MEDIA_CONFIG_H
#define QLX_MEDIA_CONFIG_H

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/entry.h"

// First pass (right after start): the settings.
void readConfigStrings();
// Second pass: the default messages, the language choice and the language
// blocks that apply to it; records includedFilesOffset. Clears
// showErrorDialogs unless setting 107 is 1 or 5.
void readMessagesAndLanguage(const ArgumentList& arguments);

// Where the included-file area begins (absolute file position), set by the
// second pass.
extern int64_t includedFilesOffset;

// Copies at most size - 1 bytes of setting `id` and terminates; returns the
// bytes copied. A longer setting is logged and truncated; an absent one
// yields an empty buffer and 0.
int getConfigString(int id, char* buffer, int size);
// The setting as a decimal number (leading blanks, optional sign, digits);
// 0 when it has no digits or is absent.
int getConfigInt(int id);
// The whole setting; empty when absent.
std::string getConfigStringCopy(int id);

// The parts of a ";"-separated setting value; separators in a row give no
// empty part.
std::vector<std::string> splitSettingList(const std::string& text);
// Append the setting (nothing when absent).
void appendConfigString(int id, std::string& target);
void appendConfigWString(int id, std::wstring& target);
// The setting as wide text, at most size - 1 units and a terminator; returns
// the units copied.
int getConfigWString(int id, wchar_t* buffer, int size);

// The message text; empty when absent.
std::wstring getMessage(int id);
// The message, or when it is empty the setting of the same number as wide
// text (at most 5999 units).
std::wstring getMessageOrConfig(int id);

// Two-letter codes of the selected locale, or null.
const char* languageCode();
const char* countryCode();

// The locale code for the arguments and the user's language settings.
std::string selectLanguage(const ArgumentList& arguments);
// The locale table's code for a Windows language id: an exact match, else
// the primary language (id & 0x3FF), else "en".
std::string localeCodeForLanguageId(unsigned languageId);

// Setting text between widths, as the runtime library's formatted output
// converts a string of the other width (in its default locale).
std::wstring toWideText(const std::string& text);
std::string toNarrowText(const std::wstring& text);

#endif
