#pragma once

#include <string>

#include "logging/log.h"

namespace zyq::log {

// One console line, ended with a line feed:
// "<RFC 3339 UTC, 6 digits>Z LEVEL target: message name=value ..."
std::string format_console_line(const Event& ev, bool colors);

// RFC 3339 with six fractional digits and "Z".
std::string format_timestamp(std::chrono::system_clock::time_point t);

}  // namespace zyq::log
