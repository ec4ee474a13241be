#pragma once
// The events a hub connection reports; kept apart from the JSON reading so that the many
// files that only handle events do not parse the JSON library's header.

#include <optional>
#include <string>
#include <variant>

namespace zyq::signalr {

// What the hub client reports to the recording session.
struct Recognizing {
    std::string text;
    bool operator==(const Recognizing&) const = default;
};
struct Recognized {
    std::string text;
    bool operator==(const Recognized&) const = default;
};
struct Complete {
    std::optional<std::string> error;
    bool operator==(const Complete&) const = default;
};
struct Disconnected {
    std::optional<std::string> reason;
    bool operator==(const Disconnected&) const = default;
};
struct HubError {
    std::string message;
    bool operator==(const HubError&) const = default;
};
using HubEvent = std::variant<Recognizing, Recognized, Complete, Disconnected, HubError>;

}  // namespace zyq::signalr
