/*
 * Copies each unreserved byte and writes every other byte as "%" followed by two hex digits.
 * Reading bytes as unsigned keeps c >> 4 within 0..15, so 0xE9 gives "%E9" and a space gives
 * "%20".
 */
#include "net/percent_encoding.h"

namespace zyq::net {

std::string percent_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

}  // namespace zyq::net
