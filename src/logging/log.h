#pragma once
// Structured log events. A call site names a level, a target and a message template whose
// placeholders ("{name}" for the display form, "{name:?}" for the debug form) are filled from
// the named arguments; arguments the template does not mention become further fields.
//
//   ZYQ_INFO(kTarget, "Saved settings: {path:?}", {"path", path});
//
// A call whose level the filter cannot admit costs one comparison and formats nothing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zyq::log {

enum class Level : uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

// Upper-case level name: "TRACE" ... "ERROR".
const char* level_name(Level level);

// A value handed to an event.
class Value {
public:
    enum class Kind : uint8_t { Text, Name, Bool, Int, UInt, Double };

    Value(const char* s) : kind_(Kind::Text), text_(s ? s : "") {}
    Value(std::string_view s) : kind_(Kind::Text), text_(s) {}
    Value(const std::string& s) : kind_(Kind::Text), text_(s) {}
    Value(bool b) : kind_(Kind::Bool), b_(b) {}
    Value(int v) : kind_(Kind::Int), i_(v) {}
    Value(long v) : kind_(Kind::Int), i_(v) {}
    Value(long long v) : kind_(Kind::Int), i_(v) {}
    Value(unsigned v) : kind_(Kind::UInt), u_(v) {}
    Value(unsigned long v) : kind_(Kind::UInt), u_(v) {}
    Value(unsigned long long v) : kind_(Kind::UInt), u_(v) {}
    Value(double v) : kind_(Kind::Double), d_(v) {}

    // A value whose display and debug forms are both this text, such as an enumeration's
    // variant name ("Production") or a list already written in its debug form.
    static Value name(std::string_view s) {
        Value v(s);
        v.kind_ = Kind::Name;
        return v;
    }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    bool as_bool() const { return b_; }
    int64_t as_int() const { return i_; }
    uint64_t as_uint() const { return u_; }
    double as_double() const { return d_; }

    std::string display() const;
    std::string debug() const;

private:
    Kind kind_;
    std::string text_;
    bool b_ = false;
    int64_t i_ = 0;
    uint64_t u_ = 0;
    double d_ = 0;
};

struct Arg {
    const char* name;
    Value value;
};

// One recorded field of an event.
struct Field {
    enum class Kind : uint8_t {
        Formatted,  // a placeholder's text in the form it asked for; shown as is
        Text,       // a plain text field; quoted on the console
        Bool,
        Int,
        UInt,
        Double,
    };
    std::string name;
    Kind kind = Kind::Text;
    std::string text;  // every kind keeps its console form here
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
};

struct Event {
    Level level;
    std::string_view target;
    std::string message;
    // Placeholder fields in template order, further fields, then message_template.text.
    std::vector<Field> fields;
    std::chrono::system_clock::time_point time;
    // Events of the logging machinery itself go to the console only.
    bool console_only = false;
};

struct Callsite {
    Level level;
    const char* target;
    const char* tmpl;
    const char* file;
    int line;
    // Cached filter decision: generation << 1 | admitted. 0 means not yet decided.
    mutable std::atomic<uint32_t> interest{0};
};

// Most verbose level that anything installed can admit; Off before installation.
extern std::atomic<uint8_t> g_max_level;

bool callsite_enabled(const Callsite& cs);
void emit_event(const Callsite& cs, std::initializer_list<Arg> args);

inline bool enabled(const Callsite& cs) {
    if (static_cast<uint8_t>(cs.level) < g_max_level.load(std::memory_order_relaxed)) return false;
    return callsite_enabled(cs);
}

// Builds the event of a call (message, fields, template) without any filter; used by emit_event.
Event make_event(Level level, std::string_view target, std::string_view tmpl,
                 std::initializer_list<Arg> args);

// Quoted form of a text with backslash escapes, as debug output shows texts.
std::string debug_quote(std::string_view s);
// The same escapes for control characters only, unquoted: what the console shows of a
// message or a display-form value, so that no logged text can move the cursor, ring the
// bell or start a line of its own.
std::string escape_controls(std::string_view s);

}  // namespace zyq::log

#define ZYQ_LOG(lvl, target, tmpl, ...)                                                      \
    do {                                                                                     \
        static const ::zyq::log::Callsite zyq_log_cs_{lvl, target, tmpl, __FILE__, __LINE__}; \
        if (::zyq::log::enabled(zyq_log_cs_)) ::zyq::log::emit_event(zyq_log_cs_, {__VA_ARGS__});  \
    } while (0)

#define ZYQ_TRACE(target, tmpl, ...) ZYQ_LOG(::zyq::log::Level::Trace, target, tmpl, ##__VA_ARGS__)
#define ZYQ_DEBUG(target, tmpl, ...) ZYQ_LOG(::zyq::log::Level::Debug, target, tmpl, ##__VA_ARGS__)
#define ZYQ_INFO(target, tmpl, ...) ZYQ_LOG(::zyq::log::Level::Info, target, tmpl, ##__VA_ARGS__)
#define ZYQ_WARN(target, tmpl, ...) ZYQ_LOG(::zyq::log::Level::Warn, target, tmpl, ##__VA_ARGS__)
#define ZYQ_ERROR(target, tmpl, ...) ZYQ_LOG(::zyq::log::Level::Error, target, tmpl, ##__VA_ARGS__)
