#pragma once
// Global hotkeys: registration of the toggle and end-sentence combinations and the listener
// that forwards their presses to the UI thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "concurrency/channel.h"
#include "config/config.h"
#include "error.h"
#include "services/hotkey/keys.h"
#include "services/hotkey/x11_hotkeys.h"

namespace zyq::hotkey {

enum class HotkeyEvent : uint8_t { ToggleRecording = 0, EndSentence = 1 };

// A press with the time the listener saw it: the UI thread's debounce measures between
// presses, not between the poll ticks that happen to handle them (a late tick would otherwise
// swallow a press that came well after the previous one).
struct HotkeyPress {
    HotkeyEvent event;
    std::chrono::steady_clock::time_point at;
};

// Owns the registrations and the listener thread. Dropping it stops and joins the listener
// (at once, pressed key or not), then releases the combinations.
struct HotkeyService {
    // The registrations stay in force while it lives.
    std::unique_ptr<GlobalHotKeyManager> hotkey_manager;
    uint32_t toggle_id = 0;
    std::optional<uint32_t> end_sentence_id;
    // Declared last, so it is stopped and joined before the registrations go.
    std::jthread listener;

    // Starts the listener (hotkey_listener_loop) forwarding into `events`. Call once.
    void listen(Sender<HotkeyPress> events);
};

// Registers the toggle combination (its failure fails the whole registration) and the
// end-sentence combination (its failure is only logged).
Result<HotkeyService> register_hotkeys(const std::string& key,
                                       const std::vector<std::string>& modifiers,
                                       const std::string& end_sentence_key,
                                       const std::vector<std::string>& end_sentence_modifiers);
Result<HotkeyService> register_hotkeys(const config::HotkeyConfig& config);

// Waits on the process-wide hotkey events and forwards each press of the two combinations;
// releases are only logged. Ends on a stop request, or at the next press once the receiving
// side of `events` is gone.
void hotkey_listener_loop(std::stop_token stop, uint32_t toggle_id,
                          std::optional<uint32_t> end_sentence_id, Sender<HotkeyPress> events);

// "["Control", "Shift"]": a name list in its debug form.
std::string debug_list(const std::vector<std::string>& names);

}  // namespace zyq::hotkey
