#include "script.h"

#include <cstdlib>

namespace standin {

namespace {

// Records whether a word was quoted, so toValues treats a quoted "[" or "]" as plain text rather
// than a bracket.
struct Token {
    std::string text;
    bool quoted = false;
};

// Splits one line into words: blanks separate, "..." quotes (with \" \\ \n
// \t escapes), "#" at the start of a word begins a comment.
bool tokenize(const std::string& line, std::vector<Token>& tokens, std::string& error) {
    size_t i = 0;
    while (i < line.size()) {
        // A carriage return counts as a blank, so CRLF text splits the same as LF text.
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        // Only checked at the start of a word, so the "#" in a word such as a#b is kept.
        if (line[i] == '#') break;
        // A quoted "" still yields a token, with empty text.
        Token token;
        if (line[i] == '"') {
            token.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash takes the next character, and anything other than n or t is kept as
                // is, so \" gives a quote. A backslash as the last character of the line is kept
                // literally, and the quote is then reported as unterminated.
                if (c == '\\' && i < line.size()) {
                    const char e = line[i++];
                    token.text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                } else {
                    token.text += c;
                }
            }
            if (!closed) {
                error = "unterminated quote";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') token.text += line[i++];
        }
        tokens.push_back(token);
    }
    return true;
}

// Turns words into values; "[" ... "]" (unquoted, on their own) make a list.
bool toValues(const std::vector<Token>& tokens, size_t& at, std::vector<ScriptValue>& out, bool inList,
              std::string& error) {
    // A "[" recurses with the shared index `at`, which consumes tokens up to the matching "]". So
    // [a [b] c] yields one list whose middle item is itself a list holding b.
    while (at < tokens.size()) {
        const Token& t = tokens[at++];
        if (!t.quoted && t.text == "]") {
            if (inList) return true;
            error = "\"]\" without \"[\"";
            return false;
        }
        ScriptValue value;
        if (!t.quoted && t.text == "[") {
            value.isList = true;
            if (!toValues(tokens, at, value.items, true, error)) return false;
        } else {
            value.text = t.text;
            value.quoted = t.quoted;
        }
        out.push_back(value);
    }
    // Reaching the end of the tokens while inside a list means a "[" was never closed.
    if (inList) {
        error = "\"[\" without \"]\"";
        return false;
    }
    return true;
}

// Base 0 accepts decimal, 0x hex and leading-0 octal, so "0x10" and "-5" pass. "12a" fails because
// strtoll stops before the end, and out-of-range numbers still pass because only the end pointer
// is checked.
bool isInteger(const std::string& text) {
    if (text.empty()) return false;
    char* end = nullptr;
    strtoll(text.c_str(), &end, 0);
    return *end == 0;
}

// True when no argument from `from` onward is a bracketed list.
bool plainWords(const std::vector<ScriptValue>& values, size_t from) {
    for (size_t i = from; i < values.size(); ++i)
        if (values[i].isList) return false;
    return true;
}

}  // namespace

bool parseScript(const std::string& text, Script& script, std::string& error) {
    int number = 0;
    size_t start = 0;
    // Using <= means the text after the last newline is handled even when it is empty. A trailing
    // newline therefore adds one empty line, which is skipped. The loop ends once start passes the
    // end.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        const auto fail = [&](const std::string& problem) {
            error = "line " + std::to_string(number) + ": " + problem;
            return false;
        };
        std::vector<Token> tokens;
        std::string problem;
        if (!tokenize(line, tokens, problem)) return fail(problem);
        if (tokens.empty()) continue;
        // The verb is the first token's text even when it is quoted or is "[".
        const std::string verb = tokens[0].text;
        std::vector<ScriptValue> args;
        size_t at = 1;
        if (!toValues(tokens, at, args, false, problem)) return fail(problem);
        const size_t n = args.size();
        const bool words = plainWords(args, 0);

        if (verb == "create-result") {
            if (n != 1 || !isInteger(args[0].text)) return fail("create-result needs one number");
            // Converted with strtol and narrowed to int, using base 0 as isInteger does.
            script.createResult = static_cast<int>(strtol(args[0].text.c_str(), nullptr, 0));
        } else if (verb == "missing-class") {
            if (n != 1 || !words) return fail("missing-class needs a class name");
            script.missingClasses.push_back(args[0].text);
        } else if (verb == "missing-field" || verb == "missing-method") {
            if (n != 2 || !words) return fail(verb + " needs a class name and a member name");
            script.missingMembers.push_back({args[0].text, args[1].text});
        } else if (verb == "throws") {
            if ((n != 3 && n != 4) || !words) return fail("throws needs a class, a method, an exception class and a message");
            // The message is optional, and with three arguments it is left empty.
            script.throws.push_back({args[0].text, args[1].text, args[2].text, n == 4 ? args[3].text : ""});
        } else if (verb == "class") {
            if (n != 1 || !words) return fail("class needs a class name");
            script.openClasses.push_back(args[0].text);
        } else if (verb == "call") {
            // Only the class and method must be words; later arguments may be lists.
            if (n < 2 || args[0].isList || args[1].isList) return fail("call needs a class name and a method name");
            script.mainActions.push_back({number, verb, args});
        } else if (verb == "window" || verb == "print") {
            if (n != 1 || !words) return fail(verb + " needs one text");
            script.mainActions.push_back({number, verb, args});
        } else if (verb == "sleep" || verb == "exit") {
            // A list argument has empty text, so isInteger rejects it.
            if (n != 1 || !isInteger(args[0].text)) return fail(verb + " needs one number");
            script.mainActions.push_back({number, verb, args});
        } else if (verb == "crash") {
            if (n != 0) return fail("crash takes nothing");
            script.mainActions.push_back({number, verb, args});
        } else if (verb == "throw") {
            if ((n != 1 && n != 2) || !words) return fail("throw needs an exception class and a message");
            script.mainActions.push_back({number, verb, args});
        } else {
            return fail("unknown directive \"" + verb + "\"");
        }
    }
    return true;
}

}  // namespace standin
