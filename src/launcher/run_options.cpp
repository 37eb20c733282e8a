/*
 * Turns the narrow command line, the split wide arguments and, when given, the settings into one
 * RunOptions value. Run modes come from prefixes of the narrow line, the launcher's switches from
 * whole wide arguments, and the settings can only narrow dialogs and set the product family.
 */
#include "launcher/run_options.h"

#include <cstdint>

#include "host/text.h"
#include "media/config_ids.h"

namespace {

// The window handle behind "__qlx_msi": the decimal digits that follow, or
// null when there are none.
HWND msiWindowHandle(std::string_view digits) {
    unsigned long long value = 0;
    bool any = false;
    for (char c : digits) {
        if (c < '0' || c > '9') break;
        any = true;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Saturates rather than wraps: once another digit would pass the 64-bit maximum, value
        // stays at ~0ull. For example, "123" gives 1, then 12, then 123.
        value = value > (~0ull - digit) / 10 ? ~0ull : value * 10 + digit;
    }
    // Digits stop at the first non-digit, so "x12" gives null.
    return any ? reinterpret_cast<HWND>(static_cast<uintptr_t>(value)) : nullptr;
}

}  // namespace

bool isCreateLogOption(const std::wstring& argument) {
    return argument == L"-create-qlx-log" || argument == L"-create-vtr-log" || argument == L"/create-qlx-log" ||
           argument == L"/create-vtr-log";
}

RunOptions runOptions(const std::string& commandLine, const ArgumentList& arguments, const Settings* settings) {
    RunOptions options;
    options.deletionHelperMode = startsWith(commandLine, "__qlx_windel");
    options.reboot = commandLine == "__qlx_reboot";
    if (startsWith(commandLine, "__qlx_msi")) {
        options.msiWrapperMode = true;
        options.noProgressDialog = true;
        // Skips the nine characters of "__qlx_msi": "__qlx_msi4660" yields handle 4660.
        options.msiWrapperWindow = msiWindowHandle(std::string_view(commandLine).substr(9));
    }
    options.languageRestart = startsWith(commandLine, "__qlx_lang_restart");
    // A language restart is quiet but keeps error dialogs; only "-q" or "-c" clear them.
    options.quietMode = options.languageRestart;
    options.extractAndExit = startsWith(commandLine, "__qlx_extract_and_exit");
    // Only element 1 counts, since element 0 is the program.
    options.createLogRequested = arguments.size() > 1 && isCreateLogOption(arguments[1]);

    for (const std::wstring& argument : arguments) {
        if (argument == L"-q" || argument == L"-c") {
            options.quietMode = true;
            options.showErrorDialogs = false;
            // Once set by "-c", a later "-q" keeps it.
            options.consoleRequested = options.consoleRequested || argument == L"-c";
        } else if (argument == L"-splash") {
            options.splash = true;
        } else if (argument == L"-nocheck") {
            options.integrityCheckEnabled = false;
        } else if (argument == L"-manual" || argument == L"/manual") {
            options.manualJvmSelection = true;
        }
    }

    if (settings) {
        const int applicationType = settings->integer(cfgApplicationType);
        // Runs after the argument loop, so settings can only turn dialogs off, never back on.
        if (applicationType != 1 && applicationType != 5) options.showErrorDialogs = false;
        if (settings->flag(cfgNoProgressDialog)) options.noProgressDialog = true;
        const std::string family = settings->text(cfgProductFamily, 2);
        // An empty setting gives family 0, and so the name "quillix".
        options.productFamily = family.empty() ? 0 : family[0];
        options.productName = options.productFamily == 'e' ? L"vantor" : L"quillix";
    }
    return options;
}
