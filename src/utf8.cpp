/*
 * Strict UTF-8 handling is built on one validator, valid_sequence, which gives the byte length of
 * a well-formed sequence at a position, or 0. is_valid_utf8 and utf8_lossy walk the text with it
 * directly. next_code_point decodes one scalar value and steps past it, and the length, prefix and
 * control-stripping routines walk by it. In every walk an invalid byte counts as one unit and
 * moves one byte on.
 */
#include "utf8.h"

namespace zyq {

namespace {

// Length of the valid sequence starting at s[i], or 0 when it is invalid.
size_t valid_sequence(std::string_view s, size_t i) {
    // b does no bounds check; reads past i + 1 happen only after the size check below has passed.
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    // lo and hi narrow the second byte's range. After E0 it must be A0–BF (no overlong forms),
    // after ED 80–9F (no surrogates), after F0 90–BF, and after F4 80–8F (nothing above U+10FFFF).
    // C0, C1, F5–FF and lone continuation bytes return 0.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else return 0;
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = valid_sequence(s, i);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t n = valid_sequence(s, i);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            // Only one byte is skipped per replacement: E2 82 41 fails at E2 because 41 is not a
            // continuation byte, then 82 fails alone, giving two U+FFFD and then A.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

char32_t next_code_point(std::string_view s, size_t& i) {
    const size_t n = valid_sequence(s, i);
    if (!n) {
        ++i;
        return 0xFFFD;
    }
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    // 0x7F >> n keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    char32_t cp = n == 1 ? b(0) : b(0) & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(k) & 0x3F);
    i += n;
    return cp;
}

size_t utf8_length(std::string_view s) {
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++count) next_code_point(s, i);
    return count;
}

std::string_view utf8_prefix(std::string_view s, size_t count) {
    size_t i = 0;
    // The cut always falls on a sequence boundary, and each invalid byte counts as one value.
    for (size_t seen = 0; i < s.size() && seen < count; ++seen) next_code_point(s, i);
    return s.substr(0, i);
}

std::string strip_control_characters(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t start = i;
        const char32_t c = next_code_point(s, i);
        // Skipping the CR lets the LF that follows produce the single space.
        if (c == U'\r' && i < s.size() && s[i] == '\n') continue;  // CR LF is one break
        if (c == U'\t' || c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 ||
            c == 0x2028 || c == 0x2029) {
            out += ' ';
        } else if (c >= 0x20 && !(c >= 0x7F && c <= 0x9F)) {
            out.append(s.substr(start, i - start));
        }
    }
    return out;
}

}  // namespace zyq
