#pragma once

#include <string>
#include <string_view>

namespace zyq::net {

// Percent-encodes every byte but the unreserved characters (A-Z a-z 0-9 - . _ ~), with
// upper-case hexadecimal digits, so the text cannot change the structure of an address.
std::string percent_encode(std::string_view text);

}  // namespace zyq::net
