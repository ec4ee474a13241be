#pragma once
// The control cell of a recording: the window writes it, the running session reads it.
// Every write counts as a change, also when the value is the same as before.
//
// The cell keeps the latest value, and beside it when Stop and Continue were last written:
// a Stop the session has not seen yet wins over any later write (one UI tick can apply a
// tray Stop and a hotkey event together), and a start whose Continue came before the last
// Stop is one the user has already stopped.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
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
class ControlCell {
public:
    struct Snapshot {
        ControlSignal value;
        uint64_t version = 0;
        // Versions of the latest Stop and Continue writes (0: none yet).
        uint64_t last_stop = 0;
        uint64_t last_continue = 0;

        // A Stop was written after version `seen`, whatever came after it.
        bool stop_since(uint64_t seen) const { return last_stop > seen; }
        // The latest Stop came after the latest Continue: the recording started last has
        // been stopped already.
        bool stopped_since_continue() const { return last_stop > last_continue; }
    };

    explicit ControlCell(ControlSignal initial = control::Continue{}) : cell_(State{std::move(initial), 0, 0}) {}

    void write(ControlSignal value) {
        cell_.modify([&](State& s, uint64_t version) {
            if (std::holds_alternative<control::Stop>(value)) s.last_stop = version;
            if (std::holds_alternative<control::Continue>(value)) s.last_continue = version;
            s.value = std::move(value);
        });
    }

    ControlSignal read() const { return cell_.read().value; }
    uint64_t version() const { return cell_.version(); }
    std::pair<ControlSignal, uint64_t> read_versioned() const {
        auto [s, v] = cell_.read_versioned();
        return {std::move(s.value), v};
    }
    Snapshot snapshot() const {
        auto [s, v] = cell_.read_versioned();
        return Snapshot{std::move(s.value), v, s.last_stop, s.last_continue};
    }

    // Runs after every write, on the writing thread. The id removes it again.
    uint64_t add_watcher(std::function<void()> fn) { return cell_.add_watcher(std::move(fn)); }
    void remove_watcher(uint64_t id) { cell_.remove_watcher(id); }

private:
    struct State {
        ControlSignal value;
        uint64_t last_stop;
        uint64_t last_continue;
    };
    LatestValue<State> cell_;
};

inline ControlCell make_control_cell() { return ControlCell(control::Continue{}); }

}  // namespace zyq::app
