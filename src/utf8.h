#pragma once
// Walking UTF-8 text by Unicode scalar values. Every walk here reads strict UTF-8 and takes
// an invalid byte as one U+FFFD, so no input can make it read past the end.

#include <cstddef>
#include <string>
#include <string_view>

namespace zyq {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);

// Replaces every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view s);

// The scalar value at s[i] and i moved past it; an invalid byte gives U+FFFD and moves one.
// i must be below s.size().
char32_t next_code_point(std::string_view s, size_t& i);

// How many scalar values the text holds.
size_t utf8_length(std::string_view s);

// The first `count` scalar values (all of the text when it has fewer).
std::string_view utf8_prefix(std::string_view s, size_t count);

// Drops control characters (C0, DEL, C1) and turns a tab or a line break (LF, CR, CR LF,
// VT, FF, NEL, U+2028, U+2029) into one space, so that text from a peer or a file can neither
// steer a terminal nor break or forge a line it is shown in. Every such text passes through
// it before it reaches the window or a paste.
std::string strip_control_characters(std::string_view s);

}  // namespace zyq
