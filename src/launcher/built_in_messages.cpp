/*
 * Maps a message number to its built-in English text by a linear search of a fixed table. An
 * unknown number gives an empty string.
 */
#include <iterator>
#include <string>

#include "launcher/exit.h"

namespace {

// One table row: the message number and its text, a string literal that lives as long as the
// program.
struct BuiltInMessage {
    int id;
    const wchar_t* text;
};

// The English texts of every message the launcher shows, for an installer
// whose media has none of its own ("{0}" takes the detail, "%s" in 20006
// the architecture).
constexpr BuiltInMessage BUILT_IN_MESSAGES[] = {
    {1000, L"Error"},
    {1005, L"The Java virtual machine could not be started."},
    {1006, L"A file the application needs is missing: {0}"},
    {1008, L"An environment variable the application needs is not set: {0}"},
    {1009, L"An internal error occurred ({0})."},
    {1010, L"The application's launcher class was not found."},
    {1011, L"The application's launcher class has no main method."},
    {1015, L"No usable directory for temporary files was found."},
    {1016, L"No suitable {0}-bit Java runtime was found."},
    {1018, L"The Java runtime named by the environment variable {0} could not be loaded."},
    {1020, L"The Java runtime in {0} could not be loaded."},
    {1021, L"The unpack tool of the Java runtime could not be started."},
    {20004, L"Select java.exe"},
    {20006, L"No suitable %s-bit Java runtime was found. Please select its java.exe"},
    {20007, L"Preparing the installation ..."},
    {20011, L"Browse ..."},
    {20012, L"Cancel"},
    {20013, L"Setup"},
    {20014, L"The application did not start."},
    {20016, L"The installer is damaged. If you downloaded it, please download it again."},
    {20018, L"The installer's files could not be written. Please check the free disk space and your access rights."},
    {20019, L"at least"},
    {20020, L"at most"},
    {20021, L"No suitable Java runtime was found."},
};

}  // namespace

// The first row with a matching number wins, and each number occurs once in the table; an unlisted
// one such as 1001 gives an empty string.
std::wstring builtInMessage(int id) {
    for (const BuiltInMessage& message : BUILT_IN_MESSAGES)
        if (message.id == id) return message.text;
    return {};
}
