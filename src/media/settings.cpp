/*
 * Turns the configuration block's settings and messages into maps and picks the run's locale.
 * Settings keep narrow text by id and produce bounded text, integers and wide text on request.
 * selectMessages lays the default messages under every matching language block. The language comes
 * from the command line, or else from the user's Windows language through localeCodeForLanguageId
 * and its table. Conversions between widths use the C runtime's multibyte functions in its current
 * locale.
 */
#include "media/settings.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/dynamic_function.h"
#include "host/native_log.h"
#include "host/text.h"

namespace {

// One row of the locale table: a Windows language id and the code returned for it.
struct LocaleEntry {
    unsigned short id;
    const char* code;
};

// Searched in this order; a lookup takes the first match.
constexpr LocaleEntry LOCALE_TABLE[] = {
    // Primary languages.
    {1, "ar"}, {2, "bg"}, {3, "ca"}, {4, "zh"}, {5, "cs"}, {6, "da"}, {7, "de"}, {8, "el"}, {9, "en"}, {10, "es"},
    {11, "fi"}, {12, "fr"}, {13, "iw"}, {14, "hu"}, {15, "is"}, {16, "it"}, {17, "ja"}, {18, "ko"}, {19, "nl"},
    {20, "no"}, {21, "pl"}, {22, "pt"}, {23, "rm"}, {24, "ro"}, {25, "ru"}, {26, "sr"}, {27, "sk"}, {28, "sq"},
    {29, "sv"}, {30, "th"}, {31, "tr"}, {32, "ur"}, {33, "in"}, {34, "uk"}, {35, "be"}, {36, "sl"}, {37, "et"},
    {38, "lv"}, {39, "lt"}, {41, "fa"}, {42, "vi"}, {43, "hy"}, {44, "az"}, {45, "eu"}, {47, "mk"}, {49, "ts"},
    {50, "tn"}, {52, "xh"}, {53, "zu"}, {54, "af"}, {55, "ka"}, {56, "fo"}, {57, "hi"}, {58, "mt"}, {60, "gd"},
    {61, "yi"}, {62, "ms"}, {63, "kk"}, {64, "ky"}, {65, "sw"}, {67, "uz"}, {68, "tt"}, {70, "pa"}, {71, "gu"},
    {73, "ta"}, {74, "te"}, {75, "kn"}, {78, "mr"}, {79, "sa"}, {80, "mn"}, {86, "gl"},
    // Default sublanguages (0x04xx).
    {1025, "ar_SA"}, {1026, "bg_BG"}, {1027, "ca_ES"}, {1028, "zh_TW"}, {1029, "cs_CZ"}, {1030, "da_DK"},
    {1031, "de_DE"}, {1032, "el_GR"}, {1033, "en_US"}, {1034, "es_ES"}, {1035, "fi_FI"}, {1036, "fr_FR"},
    {1037, "iw_IL"}, {1038, "hu_HU"}, {1039, "is_IS"}, {1040, "it_IT"}, {1041, "ja_JP"}, {1042, "ko_KR"},
    {1043, "nl_NL"}, {1044, "no_NO"}, {1045, "pl_PL"}, {1046, "pt_BR"}, {1047, "rm_CH"}, {1048, "ro_RO"},
    {1049, "ru_RU"}, {1050, "hr_HR"}, {1051, "sk_SK"}, {1052, "sq_AL"}, {1053, "sv_SE"}, {1054, "th_TH"},
    {1055, "tr_TR"}, {1056, "ur_PK"}, {1057, "in_ID"}, {1058, "uk_UA"}, {1059, "be_BY"}, {1060, "sl_SI"},
    {1061, "et_EE"}, {1062, "lv_LV"}, {1063, "lt_LT"}, {1065, "fa_IR"}, {1066, "vi_VN"}, {1067, "hy_AM"},
    {1068, "az_AZ"}, {1069, "eu_ES"}, {1071, "mk_MK"}, {1073, "ts"}, {1074, "tn_BW"}, {1076, "xh"}, {1077, "zu"},
    {1078, "af_ZA"}, {1079, "ka_GE"}, {1080, "fo_FO"}, {1081, "hi_IN"}, {1082, "mt_MT"}, {1084, "gd_GB"},
    {1085, "yi"}, {1086, "ms_MY"}, {1087, "kk_KZ"}, {1088, "ky_KG"}, {1089, "sw_KE"}, {1091, "uz_UZ"},
    {1092, "tt"}, {1094, "pa_IN"}, {1095, "gu_IN"}, {1097, "ta_IN"}, {1098, "te_IN"}, {1099, "kn_IN"},
    {1102, "mr_IN"}, {1103, "sa_IN"}, {1104, "mn_MN"}, {1110, "gl_ES"},
    // Further sublanguages, by ascending id.
    {2049, "ar_IQ"}, {2052, "zh_CN"}, {2055, "de_CH"}, {2057, "en_GB"}, {2058, "es_MX"}, {2060, "fr_BE"},
    {2064, "it_CH"}, {2066, "ko_KR"}, {2067, "nl_BE"}, {2068, "no_NO_NY"}, {2070, "pt_PT"}, {2072, "ro_MD"},
    {2073, "ru_MD"}, {2074, "sr_CS"}, {2077, "sv_FI"}, {2092, "az_AZ"}, {2108, "ga_IE"}, {2110, "ms_BN"},
    {2115, "uz_UZ"}, {3073, "ar_EG"}, {3076, "zh_HK"}, {3079, "de_AT"}, {3081, "en_AU"}, {3082, "es_ES"},
    {3084, "fr_CA"}, {3098, "sr_CS"}, {4097, "ar_LY"}, {4100, "zh_SG"}, {4103, "de_LU"}, {4105, "en_CA"},
    {4106, "es_GT"}, {4108, "fr_CH"}, {5121, "ar_DZ"}, {5124, "zh_MO"}, {5127, "de_LI"}, {5129, "en_NZ"},
    {5130, "es_CR"}, {5132, "fr_LU"}, {6145, "ar_MA"}, {6153, "en_IE"}, {6154, "es_PA"}, {6156, "fr_MC"},
    {7169, "ar_TN"}, {7177, "en_ZA"}, {7178, "es_DO"}, {8193, "ar_OM"}, {8201, "en_JM"}, {8202, "es_VE"},
    {9217, "ar_YE"}, {9225, "en"}, {9226, "es_CO"}, {10241, "ar_SY"}, {10249, "en_BZ"}, {10250, "es_PE"},
    {11265, "ar_JO"}, {11273, "en_TT"}, {11274, "es_AR"}, {12289, "ar_LB"}, {12297, "en_ZW"}, {12298, "es_EC"},
    {13313, "ar_KW"}, {13321, "en_PH"}, {13322, "es_CL"}, {14337, "ar_AE"}, {14346, "es_UY"}, {15361, "ar_BH"},
    {15370, "es_PY"}, {16385, "ar_QA"}, {16394, "es_BO"}, {17418, "es_SV"}, {18442, "es_HN"}, {19466, "es_NI"},
    {20490, "es_PR"},
};

}  // namespace

Settings::Settings(const std::vector<std::pair<int32_t, std::string>>& entries) {
    // Assigning through the map makes the last duplicate id win: entries (5,"a") then (5,"b") keep
    // "b".
    for (const auto& [id, text] : entries) values_[id] = text;
}

std::string Settings::text(int id) const {
    const auto it = values_.find(id);
    return it == values_.end() ? std::string() : it->second;
}

std::string Settings::text(int id, size_t limit) const {
    const auto it = values_.find(id);
    // A limit of 0 returns empty text even when the setting is present.
    if (it == values_.end() || limit == 0) return {};
    const std::string& value = it->second;
    // Only a value strictly shorter than the limit is returned whole. With a limit of 6000, a
    // 6000-byte value is cut to 5999 bytes and logged.
    if (value.size() < limit) return value;
    nativeLog(L"ERROR: config string %d truncated (%d %d)", id, static_cast<int>(limit), static_cast<int>(value.size()));
    return value.substr(0, limit - 1);
}

int Settings::integer(int id) const {
    const std::string text = this->text(id, 6000);
    // The blanks skipped below are the space and the controls from tab through carriage return.
    const char* p = text.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    long long value = 0;
    // Each step caps the magnitude at 2^32, so no digit string can overflow long long, and the
    // clamp then brings it into int range. "-99999999999" caps at 4294967296 and returns INT_MIN;
    // "12abc" stops at the letter and gives 12; text with no digits gives 0.
    for (; *p >= '0' && *p <= '9'; ++p) value = std::min(value * 10 + (*p - '0'), 1LL << 32);
    return static_cast<int>(std::clamp(negative ? -value : value, static_cast<long long>(INT_MIN),
                                       static_cast<long long>(INT_MAX)));
}

std::wstring Settings::wideText(int id) const {
    const auto it = values_.find(id);
    // The value goes through toWideText, so a setting the runtime cannot convert comes back empty,
    // like an absent one.
    return it == values_.end() ? std::wstring() : toWideText(it->second);
}

std::wstring Messages::text(int id) const {
    const auto it = texts_.find(id);
    return it == texts_.end() ? std::wstring() : it->second;
}

std::wstring Messages::textOrSetting(int id, const Settings& settings) const {
    std::wstring text = this->text(id);
    if (!text.empty()) return text;
    text = settings.wideText(id);
    // Only the setting fallback is cut to 5999 units; a message is returned at any length.
    if (text.size() > 5999) text.resize(5999);
    return text;
}

Failure mediaReadFailure(const MediaError& error) {
    // An empty detail logs nothing; otherwise logAsError chooses an error entry or a plain one.
    if (!error.detail.empty()) {
        if (error.logAsError)
            nativeLogError(L"%hs", error.detail.c_str());
        else
            nativeLog(L"%hs", error.detail.c_str());
    }
    return Failure::plainText(L"Internal Error: " + widenBytes(error.primitive));
}

Result<Messages> selectMessages(const ConfigBlock& block, const ArgumentList& arguments) {
    std::map<int, std::wstring> texts;
    // A later application overwrites the same id, so a language block's text replaces the default
    // text. The u16 units are copied one for one into wchar_t.
    const auto apply = [&texts](const std::vector<MediaMessage>& messages) {
        for (const MediaMessage& message : messages)
            texts[message.id] = std::wstring(message.text.begin(), message.text.end());
    };
    apply(block.messages);
    // The language is chosen and logged before the damage check, so the log shows it even when the
    // messages fail.
    const std::string code = selectLanguage(arguments);
    // Damage behind the default messages shows only now, as it would when
    // the language blocks were read.
    if (block.messagesError) return mediaReadFailure(*block.messagesError);
    for (const MediaLanguageBlock& language : block.languages)
        if (code.compare(0, language.code.size(), language.code) == 0) apply(language.messages);
    // The country comes only from a code of exactly five characters: "pt_BR" gives "pt" and "BR",
    // while "no_NO_NY" gives "no" and no country.
    return Messages(std::move(texts), code.size() >= 2 ? code.substr(0, 2) : std::string(),
                    code.size() == 5 ? code.substr(3, 2) : std::string());
}

std::string localeCodeForLanguageId(unsigned languageId) {
    // The exact id is tried first, then its primary part. 2113 has no row, 2113 & 0x3FF is 65, and
    // 65 gives "sw"; when neither is found, the result is "en".
    for (unsigned id : {languageId, languageId & 0x3FFu})
        for (const LocaleEntry& entry : LOCALE_TABLE)
            if (entry.id == id) return entry.code;
    return "en";
}

std::string selectLanguage(const ArgumentList& arguments) {
    std::string code = "en";
    // Keeps the low 16 bits of the locale id. Below, the UI language replaces it unless
    // formatasdefault is true.
    unsigned languageId = GetUserDefaultLCID() & 0xFFFF;
    bool formatAsDefault = false;
    bool manual = false;
    for (const std::wstring& argument : arguments) {
        // Arguments are read in order and the last of each kind wins: "=true" sets the flag, and
        // any other value of that property clears it.
        if (argument == L"-Dsun.locale.formatasdefault=true") {
            formatAsDefault = true;
        } else if (startsWith(argument, std::wstring_view(L"-Dsun.locale.formatasdefault="))) {
            formatAsDefault = false;
        } else if (startsWith(argument, std::wstring_view(L"-Dquillix.language="))) {
            // The rest of the argument becomes the code as given, without a check against the
            // table, and the table lookup below is skipped.
            code = toNarrowText(argument.substr(std::wcslen(L"-Dquillix.language=")));
            manual = true;
        }
    }
    nativeLog(L"sun.locale.formatasdefault is %hs", formatAsDefault ? "true" : "false");
    if (manual) {
        nativeLog(L"manual language/country is %hs", code.c_str());
        return code;
    }
    if (!formatAsDefault) {
        using UiLanguageFunction = LANGID(WINAPI*)();
        // The function is looked up at run time; when it cannot be found, the user's default
        // locale id stays.
        if (const auto uiLanguage =
                lookUpFunction<UiLanguageFunction>(GetModuleHandleW(L"Kernel32.DLL"), "GetUserDefaultUILanguage"))
            languageId = uiLanguage();
    }
    code = localeCodeForLanguageId(languageId);
    nativeLog(L"language/country is %hs", code.c_str());
    return code;
}

std::wstring toWideText(const std::string& text) {
    // Each narrow byte yields at most one wide character, so size plus one holds the result and
    // its terminator. mbstowcs returns the count without the terminator, and a sequence that is
    // invalid in the current locale gives empty text.
    std::wstring wide(text.size() + 1, L'\0');
    const size_t n = std::mbstowcs(wide.data(), text.c_str(), wide.size());
    if (n == static_cast<size_t>(-1)) return {};
    wide.resize(n);
    return wide;
}

std::string toNarrowText(const std::wstring& text) {
    // Each wide character takes at most MB_CUR_MAX bytes, plus one byte for the terminator. A
    // character that cannot be converted gives empty text.
    std::string narrow(text.size() * MB_CUR_MAX + 1, '\0');
    const size_t n = std::wcstombs(narrow.data(), text.c_str(), narrow.size());
    if (n == static_cast<size_t>(-1)) return {};
    narrow.resize(n);
    return narrow;
}
