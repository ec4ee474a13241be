/*
 * Registers the configured toggle and end-sentence combinations with a global hotkey manager, and
 * runs the listener that turns their presses into timestamped HotkeyPress values. register_hotkeys
 * parses the names through keys.h, keeps the manager inside the returned HotkeyService and records
 * each combination's id. listen then starts hotkey_listener_loop on a jthread with those ids
 * copied in. The loop reads the process-wide event queue, drops releases and unmatched ids, and
 * forwards presses until a stop request or a closed receiver ends it.
 */
#include "services/hotkey/hotkey.h"

#include "logging/log.h"

namespace zyq::hotkey {

namespace {

// Renders an optional id in the log's debug style, so 7 logs as Some(7) and an empty one as None.
log::Value optional_id(std::optional<uint32_t> id) {
    return log::Value::name(id ? "Some(" + std::to_string(*id) + ")" : "None");
}

}  // namespace

// Each name goes through log::debug_quote and the names are joined with ", ", so an empty list
// gives "[]".
std::string debug_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += log::debug_quote(names[i]);
    }
    return out + "]";
}

Result<HotkeyService> register_hotkeys(const std::string& key,
                                       const std::vector<std::string>& modifiers,
                                       const std::string& end_sentence_key,
                                       const std::vector<std::string>& end_sentence_modifiers) {
    // The manager is created before any name is parsed, so a creation failure is reported ahead of
    // an unknown key.
    auto created = GlobalHotKeyManager::create();
    if (!created) return std::move(created).error().context("Failed to create hotkey manager");
    HotkeyService service;
    service.hotkey_manager = std::move(created.value());

    // parse_modifiers only warns about unknown names, so a bad modifier still registers the key
    // with the remaining modifiers; only an unknown key fails here.
    const Modifiers toggle_modifiers = parse_modifiers(modifiers);
    const std::optional<Code> toggle_key = parse_key_code(key);
    if (!toggle_key) return Error("Unknown key: " + key);
    const HotKey toggle{toggle_modifiers, *toggle_key};
    if (auto r = service.hotkey_manager->register_hotkey(toggle); !r)
        return std::move(r).error().context("Failed to register toggle hotkey");
    // The id comes from the combination itself: Control (2) with KeyA (0) gives 2 << 8 | 0 = 512.
    service.toggle_id = toggle.id();
    ZYQ_INFO(kTarget, "Registered toggle hotkey: {modifiers:?}+{key} (id={toggle_hotkey_id})",
             {"modifiers", log::Value::name(debug_list(modifiers))}, {"key", key},
             {"toggle_hotkey_id", service.toggle_id});

    // An empty end-sentence key means no second combination; end_sentence_id then stays empty and
    // the listener never matches it.
    if (!end_sentence_key.empty()) {
        const Modifiers end_modifiers = parse_modifiers(end_sentence_modifiers);
        // A bad or unregistrable end-sentence setting is logged and leaves end_sentence_id empty,
        // so the service still comes back with the toggle alone.
        if (std::optional<Code> end_key = parse_key_code(end_sentence_key); !end_key) {
            ZYQ_WARN(kTarget, "Unknown end sentence key: {key}", {"key", end_sentence_key});
        } else {
            const HotKey end{end_modifiers, *end_key};
            if (auto r = service.hotkey_manager->register_hotkey(end); !r) {
                ZYQ_WARN(kTarget, "Failed to register end sentence hotkey: {e}",
                         {"e", log::Value::name(r.error().full())});
            } else {
                service.end_sentence_id = end.id();
                ZYQ_INFO(kTarget, "Registered end sentence hotkey: {modifiers:?}+{key} (id={id})",
                         {"modifiers", log::Value::name(debug_list(end_sentence_modifiers))},
                         {"key", end_sentence_key}, {"id", end.id()});
            }
        }
    }
    return service;
}

Result<HotkeyService> register_hotkeys(const config::HotkeyConfig& config) {
    return register_hotkeys(config.key, config.modifiers, config.end_sentence_key,
                            config.end_sentence_modifiers);
}

void HotkeyService::listen(Sender<HotkeyPress> events) {
    // std::jthread passes its own stop_token as the first argument, which is why the loop takes
    // one; the ids are copied at start, so later changes to these fields do not reach a running
    // listener.
    listener = std::jthread(hotkey_listener_loop, toggle_id, end_sentence_id, std::move(events));
}

void hotkey_listener_loop(std::stop_token stop, uint32_t toggle_id,
                          std::optional<uint32_t> end_sentence_id, Sender<HotkeyPress> events) {
    ZYQ_DEBUG(kTarget, "Hotkey listener started: toggle_id={toggle_id}, "
                       "end_sentence_id={end_sentence_id:?}",
              {"toggle_id", toggle_id}, {"end_sentence_id", optional_id(end_sentence_id)});
    Receiver<GlobalHotKeyEvent>& incoming = GlobalHotKeyManager::events();
    // The process-wide queue never closes: the owner's stop request is what ends the wait.
    while (std::optional<GlobalHotKeyEvent> ev = incoming.recv(stop)) {
        // The time is taken right after the event arrives and before any logging, so it reflects
        // when the press was seen.
        const auto seen = std::chrono::steady_clock::now();
        const bool pressed = ev->state == HotKeyState::Pressed;
        ZYQ_DEBUG(kTarget, "Hotkey event received: {id}, {state:?}", {"id", ev->id},
                  {"state", log::Value::name(pressed ? "Pressed" : "Released")});
        // One toggle per physical press: a release is not a second keystroke.
        if (!pressed) continue;
        std::optional<HotkeyEvent> out;
        // The toggle is tested first, so if both ids were equal, every press would count as a
        // toggle.
        if (ev->id == toggle_id) {
            ZYQ_DEBUG(kTarget, "Toggle hotkey triggered: {toggle_id}", {"toggle_id", toggle_id});
            out = HotkeyEvent::ToggleRecording;
        } else if (end_sentence_id && *end_sentence_id == ev->id) {
            ZYQ_DEBUG(kTarget, "End sentence hotkey triggered: {id}", {"id", ev->id});
            out = HotkeyEvent::EndSentence;
        } else {
            // Events for ids other than these two reach this branch and are dropped after logging.
            ZYQ_DEBUG(kTarget,
                      "Unknown hotkey: {id} (expected toggle={toggle_id}, "
                      "end_sentence={end_sentence_id:?})",
                      {"id", ev->id}, {"toggle_id", toggle_id},
                      {"end_sentence_id", optional_id(end_sentence_id)});
        }
        // A failed send means the receiving side is gone, so the loop returns instead of waiting
        // for a stop request.
        if (out && !events.send(HotkeyPress{*out, seen})) {
            ZYQ_INFO(kTarget, "Hotkey receiver dropped, stopping listener");
            return;
        }
    }
    ZYQ_DEBUG(kTarget, "Hotkey listener stopped");
}

}  // namespace zyq::hotkey
