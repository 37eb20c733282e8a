// The script that steers the stand-in jvm.dll (format in README.md).
#ifndef QLX_STANDIN_JVM_SCRIPT_H
#define QLX_STANDIN_JVM_SCRIPT_H

#include <optional>
#include <string>
#include <vector>

namespace standin {

// One argument of a script line: a word, a quoted text, or a bracketed list.
struct ScriptValue {
    std::string text;
    bool quoted = false;
    bool isList = false;
    std::vector<ScriptValue> items;
};

struct ScriptAction {
    int line = 0;
    std::string verb;  // call, window, sleep, print, throw, exit
    std::vector<ScriptValue> args;
};

struct ScriptThrow {
    std::string className, methodName, exceptionClass, message;
};

struct Script {
    std::optional<int> createResult;
    std::vector<std::string> missingClasses;
    std::vector<std::pair<std::string, std::string>> missingMembers;  // class, member
    std::vector<ScriptThrow> throws;
    std::vector<std::string> openClasses;
    std::vector<ScriptAction> mainActions;
};

// False with "line N: problem" in `error` for a line that is not understood.
bool parseScript(const std::string& text, Script& script, std::string& error);

}  // namespace standin

#endif
