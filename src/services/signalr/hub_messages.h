#pragma once
// The JSON hub protocol as this client speaks it: every message is one JSON text followed by
// the record separator 0x1E; outgoing members keep the order the hub expects.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "services/signalr/hub_events.h"

namespace zyq::signalr {

inline constexpr char kRecordSeparator = '\x1e';
inline constexpr const char* kUploadMethod = "UploadStream16k16b1cWithLanguageAndSettings";

// One hub message as read from the hub. A missing key and null both mean absent.
struct IncomingMessage {
    uint8_t type = 0;
    std::optional<std::string> target;
    std::optional<nlohmann::json> arguments;  // always an array when present
    std::optional<std::string> error;
};


// Reads one piece (the text between separators). nullopt when it is not a readable message:
// not an object or a four-element array [type, target, arguments, error], a missing or
// out-of-range type, a value of the wrong kind, a known key given twice, trailing text,
// nesting deeper than platform::kMaxJsonDepth.
std::optional<IncomingMessage> parse_incoming_message(std::string_view piece);

// The non-empty pieces of one WebSocket text message, in order.
std::vector<std::string_view> split_messages(std::string_view text);

// "{"protocol":"json","version":1}" + 0x1E.
std::string handshake_message();
// Throws nlohmann::json::exception when language is not valid UTF-8.
std::string stream_invocation(const std::string& language, uint32_t silence_timeout_ms,
                              const std::string& stream_id);
std::string stream_item(const std::string& stream_id, const uint8_t* data, size_t size);
std::string stream_completion(const std::string& stream_id);

// The session's connection address: hub_url, plus "?access_token=" and the token
// percent-encoded (unreserved characters stay as they are) when there is one.
std::string connection_address(const std::string& hub_url,
                               const std::optional<std::string>& access_token);

// Random version 4 UUID, lower-case hyphenated.
std::string new_stream_id();

}  // namespace zyq::signalr
