#pragma once
// The control cell of a recording: the window writes it, the running session reads it.
// Every write counts as a change, also when the value is the same as before.

#include <string>
#include <variant>

#include "concurrency/latest_value.h"

namespace zyq::app {

namespace control {
struct Continue {
    bool operator==(const Continue&) const = default;
};
struct Stop {
    bool operator==(const Stop&) const = default;
};
struct EndSentence {
    bool operator==(const EndSentence&) const = default;
};
struct RestartWithLanguage {
    std::string language;
    bool operator==(const RestartWithLanguage&) const = default;
};
}  // namespace control

using ControlSignal =
    std::variant<control::Continue, control::Stop, control::EndSentence, control::RestartWithLanguage>;

// Copies share one cell: the controller keeps one to write, the worker hands one to each session.
using ControlCell = LatestValue<ControlSignal>;

inline ControlCell make_control_cell() { return ControlCell(control::Continue{}); }

}  // namespace zyq::app
