// How a step below the launcher reports that the run cannot go on: the
// failure names what the user is to see and the exit code; the launcher
// decides when and where it is shown and ends the process. Nothing below the
// launcher shows a message or ends the process itself.
#ifndef QLX_HOST_FAILURE_H
#define QLX_HOST_FAILURE_H

#include <optional>
#include <string>
#include <utility>

struct Failure {
    // How the launcher shows it.
    enum class Display {
        Message,     // the error message: caption 1000, the native log's path appended
        MediaBox,    // the media's own box: caption 20013, the text alone (damaged media, extraction)
        Silent,      // nothing is shown (the step has said what it had to)
    };

    // Message `messageId` of the media (with `text` for its "{0}" when
    // `hasDetail`), or, with messageId 0, `text` as it stands.
    int messageId = 0;
    std::wstring text;
    bool hasDetail = false;
    int exitCode = 1;
    Display display = Display::Message;

    static Failure message(int id) { return Failure{id, {}, false, 1, Display::Message}; }
    static Failure message(int id, std::wstring detail) {
        return Failure{id, std::move(detail), true, 1, Display::Message};
    }
    static Failure plainText(std::wstring text) { return Failure{0, std::move(text), false, 1, Display::Message}; }
    static Failure mediaBox(int id) { return Failure{id, {}, false, 1, Display::MediaBox}; }
};

// The outcome of a step that yields nothing else: success, or a failure.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Failure failure) : failure_(std::move(failure)) {}  // NOLINT: a failure is a status
    static Status success() { return {}; }

    bool ok() const { return !failure_; }
    explicit operator bool() const { return ok(); }
    const Failure& failure() const { return *failure_; }

private:
    std::optional<Failure> failure_;
};

// The outcome of a step that yields a value: the value, or a failure.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}            // NOLINT: a value is a result
    Result(Failure failure) : failure_(std::move(failure)) {}  // NOLINT: so is a failure

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    const Failure& failure() const { return *failure_; }
    Status status() const { return ok() ? Status() : Status(*failure_); }

private:
    std::optional<T> value_;
    std::optional<Failure> failure_;
};

#endif
