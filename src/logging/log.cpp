/*
 * Builds log events from call sites. enabled's check and callsite_enabled decide admission,
 * caching the answer in the callsite's atomic for each pipeline generation. make_event fills the
 * template's placeholders from the named arguments, records each argument as a field once, and
 * appends the raw template. emit_event passes the finished event to dispatch. Value's display and
 * debug forms supply the placeholder texts, and append_escaped supplies the escaping used by
 * debug_quote and escape_controls.
 */
#include "logging/log.h"

#include <charconv>
#include <cstdio>

#include "logging/pipeline.h"

namespace zyq::log {

// Starts at Off (5) so that enabled sees every real level (0 to 4) as below it and formats nothing
// until a pipeline stores its own maximum.
std::atomic<uint8_t> g_max_level{static_cast<uint8_t>(Level::Off)};

const char* level_name(Level level) {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warn: return "WARN";
        case Level::Error: return "ERROR";
        case Level::Off: return "OFF";
    }
    // Reached only when level holds a value outside the enumerators.
    return "OFF";
}

namespace {

// Backslash escapes for control characters (C0, DEL and C1 in UTF-8), and for quotation marks
// and backslashes when the text is quoted.
void append_escaped(std::string& out, std::string_view s, bool quoted) {
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            case '"':
            case '\\':
                if (quoted) out += '\\';
                out += static_cast<char>(c);
                continue;
            default: break;
        }
        unsigned code = 0;
        if (c < 0x20 || c == 0x7f) {
            code = c;
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            // The pre-increment consumes the second byte too, so the loop's own increment moves
            // past the whole pair.
            code = static_cast<unsigned char>(s[++i]);  // U+0080..U+009F
        } else {
            out += static_cast<char>(c);
            continue;
        }
        char buf[12];
        std::snprintf(buf, sizeof buf, "\\u{%x}", code);
        out += buf;
    }
}

}  // namespace

std::string debug_quote(std::string_view s) {
    std::string out;
    // The two extra bytes are for the quotation marks; escapes may still make the string grow.
    out.reserve(s.size() + 2);
    out += '"';
    append_escaped(out, s, true);
    out += '"';
    return out;
}

std::string escape_controls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_escaped(out, s, false);
    return out;
}

namespace {

std::string number_text(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Keeps the typed value beside its display text so a sink can use either. A Name becomes
// Formatted, so the console shows it without quotes, like a placeholder's text.
Field to_field(const char* name, const Value& v, bool placeholder, bool debug) {
    Field f;
    f.name = name;
    if (placeholder) {
        f.kind = Field::Kind::Formatted;
        f.text = debug ? v.debug() : v.display();
        return f;
    }
    switch (v.kind()) {
        case Value::Kind::Text:
            f.kind = Field::Kind::Text;
            f.text = v.text();
            break;
        case Value::Kind::Name:
            f.kind = Field::Kind::Formatted;
            f.text = v.text();
            break;
        case Value::Kind::Bool:
            f.kind = Field::Kind::Bool;
            f.b = v.as_bool();
            f.text = v.display();
            break;
        case Value::Kind::Int:
            f.kind = Field::Kind::Int;
            f.i = v.as_int();
            f.text = v.display();
            break;
        case Value::Kind::UInt:
            f.kind = Field::Kind::UInt;
            f.u = v.as_uint();
            f.text = v.display();
            break;
        case Value::Kind::Double:
            f.kind = Field::Kind::Double;
            f.d = v.as_double();
            f.text = v.display();
            break;
    }
    return f;
}

}  // namespace

std::string Value::display() const {
    switch (kind_) {
        case Kind::Text:
        case Kind::Name: return text_;
        case Kind::Bool: return b_ ? "true" : "false";
        case Kind::Int: return std::to_string(i_);
        case Kind::UInt: return std::to_string(u_);
        // to_chars writes the shortest text that reads back to the same double, so 0.1 becomes
        // "0.1" and not a long expansion.
        case Kind::Double: return number_text(d_);
    }
    return {};
}

std::string Value::debug() const {
    if (kind_ == Kind::Text) return debug_quote(text_);
    return display();
}

Event make_event(Level level, std::string_view target, std::string_view tmpl,
                 std::initializer_list<Arg> args) {
    Event ev{level, target, {}, {}, std::chrono::system_clock::now(), false};
    std::vector<bool> used(args.size(), false);
    ev.message.reserve(tmpl.size() + 16);

    size_t i = 0;
    while (i < tmpl.size()) {
        char c = tmpl[i];
        // "{{" and "}}" produce one literal brace each, so "{{x}}" prints "{x}" and never looks up
        // x.
        if (c == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '{') {
            ev.message += '{';
            i += 2;
            continue;
        }
        if (c == '}' && i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
            ev.message += '}';
            i += 2;
            continue;
        }
        // If there is no closing brace, or no argument has the name, the '{' is copied literally
        // and scanning resumes after it, so "{missing}" stays in the message as written.
        if (c == '{') {
            size_t close = tmpl.find('}', i);
            if (close != std::string_view::npos) {
                std::string_view inner = tmpl.substr(i + 1, close - i - 1);
                bool debug = inner.ends_with(":?");
                std::string_view name = debug ? inner.substr(0, inner.size() - 2) : inner;
                size_t k = 0;
                bool found = false;
                // The first argument with a matching name wins. A later duplicate is never
                // substituted and ends up among the further fields.
                for (const auto& a : args) {
                    if (name == a.name) {
                        std::string text = debug ? a.value.debug() : a.value.display();
                        ev.message += text;
                        // The field keeps the form of the first placeholder that used the
                        // argument. With x = "a", "{x} {x:?}" gives the message `a "a"` and one
                        // field with the text a.
                        if (!used[k]) {
                            used[k] = true;
                            Field f;
                            f.name = a.name;
                            f.kind = Field::Kind::Formatted;
                            f.text = std::move(text);
                            ev.fields.push_back(std::move(f));
                        }
                        found = true;
                        break;
                    }
                    ++k;
                }
                if (found) {
                    i = close + 1;
                    continue;
                }
            }
        }
        ev.message += c;
        ++i;
    }

    // Arguments the template never named keep their types as separate fields, after the
    // placeholder fields.
    size_t k = 0;
    for (const auto& a : args) {
        if (!used[k]) ev.fields.push_back(to_field(a.name, a.value, false, false));
        ++k;
    }
    Field t;
    t.name = "message_template.text";
    t.kind = Field::Kind::Text;
    t.text = std::string(tmpl);
    ev.fields.push_back(std::move(t));
    return ev;
}

bool callsite_enabled(const Callsite& cs) {
    uint32_t gen = pipeline_generation();
    uint32_t cached = cs.interest.load(std::memory_order_acquire);
    // The cache stores the generation shifted left by one, with the answer in the low bit.
    // Generation 3 admitted stores 7, and 7 >> 1 == 3 is a hit. Generation 0 is never cached, so
    // before installation each call asks pipeline_admits again.
    if (gen != 0 && (cached >> 1) == gen) return cached & 1u;
    bool admitted = pipeline_admits(cs.level, cs.target);
    if (gen != 0) cs.interest.store((gen << 1) | (admitted ? 1u : 0u), std::memory_order_release);
    return admitted;
}

// Applies no filter itself: ZYQ_LOG calls it only after enabled has admitted the callsite.
void emit_event(const Callsite& cs, std::initializer_list<Arg> args) {
    dispatch(make_event(cs.level, cs.target, cs.tmpl, args));
}

}  // namespace zyq::log
