#pragma once

#include <string>
#include <string_view>

#include "logging/log.h"

namespace zyq::log {

// One console line, ended with a line feed:
// "<RFC 3339 UTC, 6 digits>Z LEVEL target: message name=value ..."
std::string format_console_line(const Event& ev, bool colors);

// Writes the bytes to standard error in one piece, never interleaved with another console line.
void write_console(std::string_view bytes);

// A line of the program's own beside the log events (the log export's start-up and exit
// lines): escaped as the console escapes a message, so that a peer's text inside it cannot
// steer the terminal or forge a line, then ended with a line feed.
void write_console_line(std::string_view text);

// RFC 3339 with six fractional digits and "Z".
std::string format_timestamp(std::chrono::system_clock::time_point t);

}  // namespace zyq::log
