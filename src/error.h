#pragma once
// Failures as values: a message and the chain of causes beneath it, outermost first.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zyq {

// What callers may branch on; anything they only show or log stays Unspecified.
enum class ErrorKind {
    Unspecified,
    NotFound,         // the file or item does not exist
    Cancelled,        // the user ended the operation
    TimedOut,         // no answer within the operation's time limit
    ConfigDirectory,  // the per-user configuration directory is unknown or cannot be made
    WiringFailed,     // start-up could not create a service the program cannot run without
};

// Never empty: every way to make one gives it a message, so message() always has one to read.
class Error {
public:
    explicit Error(std::string message, ErrorKind kind = ErrorKind::Unspecified) : kind_(kind) {
        chain_.push_back(std::move(message));
    }

    // Wraps this error under a new outer message.
    Error context(std::string outer) const& {
        Error e(std::move(outer), kind_);
        e.chain_.insert(e.chain_.end(), chain_.begin(), chain_.end());
        return e;
    }
    Error context(std::string outer) && {
        chain_.insert(chain_.begin(), std::move(outer));
        return std::move(*this);
    }

    // Kept through context(): a wrapped error is still of its kind.
    ErrorKind kind() const { return kind_; }
    Error with_kind(ErrorKind kind) && {
        kind_ = kind;
        return std::move(*this);
    }

    const std::string& message() const { return chain_.front(); }
    // Outermost first; [0] is the message itself.
    const std::vector<std::string>& chain() const { return chain_; }
    std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }

    // "outer: cause: cause", the one-line form used in log fields.
    std::string full() const;
    // The report printed when the process ends on this error.
    std::string report() const;

private:
    std::vector<std::string> chain_;
    ErrorKind kind_ = ErrorKind::Unspecified;
};

// At most `max_bytes` of `text` (cut on a character boundary), with "…" when cut: what an
// error may quote of outside input.
std::string excerpt(std::string_view text, size_t max_bytes = 40);

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const Error& error() const& { return std::get<1>(v_); }
    Error&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : err_(std::move(error)) {}
    bool ok() const { return !err_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const& { return err_.value(); }
    Error&& error() && { return std::move(err_).value(); }

private:
    std::optional<Error> err_;
};

}  // namespace zyq
