#pragma once
// The typer worker: the one place where recognised text leaves the program. It runs on a
// thread of its own, takes jobs from a queue and puts their text into the focused window
// through the clipboard and a synthesised paste shortcut.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <stop_token>
#include <thread>
#include <variant>

#include "concurrency/channel.h"
#include "error.h"
#include "services/typer/clipboard.h"
#include "services/typer/key_synth.h"
#include "services/typer/paste_pace.h"
#include "utf8.h"

namespace zyq::typer {

inline constexpr const char* kTarget = "zyq_desk_v2::services::typer";

struct TyperConfig {
    bool add_trailing_space = true;
    bool capitalize_first = true;
    bool operator==(const TyperConfig&) const = default;
};

// How long the texts of a recording may still be pasted once it has stopped.
inline constexpr std::chrono::seconds kPasteAfterStop{3};

// The moment after which the texts of one recording are no longer pasted: none while it runs,
// set when it stops. Shared by whoever sends the recording's texts and the typer; any thread.
class PasteDeadline {
public:
    using Clock = std::chrono::steady_clock;
    // Keeps the earliest moment set.
    void set(Clock::time_point at) {
        const Clock::rep want = at.time_since_epoch().count();
        Clock::rep cur = at_.load();
        while (want < cur && !at_.compare_exchange_weak(cur, want)) {
        }
    }
    bool passed(Clock::time_point now = Clock::now()) const {
        return now.time_since_epoch().count() >= at_.load();
    }
    // The moment, once one is set.
    std::optional<Clock::time_point> at() const {
        const Clock::rep at = at_.load();
        if (at == std::numeric_limits<Clock::rep>::max()) return std::nullopt;
        return Clock::time_point(Clock::duration(at));
    }

private:
    std::atomic<Clock::rep> at_{std::numeric_limits<Clock::rep>::max()};
};

struct TypeText {
    std::string text;
    // Absent: pasted whenever its turn comes.
    std::shared_ptr<const PasteDeadline> until = nullptr;
};
struct TypeRaw {
    std::string text;
};
struct Backspaces {
    size_t count = 0;
};
struct Replace {
    size_t backspaces = 0;
    std::string text;
};
struct Configure {
    TyperConfig config;
};

using TyperJob = std::variant<TypeText, TypeRaw, Backspaces, Replace, Configure>;

// Creates the keyboard input synthesiser; called once, on the typer thread.
using SynthesizerFactory = std::function<Result<std::unique_ptr<KeySynthesizer>>()>;

// The options' processing of a TypeText text: first character upper-cased (full Unicode
// mapping, so 'ß' gives "SS"), then one trailing space.
std::string process_text(std::string_view text, const TyperConfig& config);

// Text from outside must not drive a terminal: control characters are dropped, tabs and line
// breaks become spaces, so no paste ends with Enter (the shared UTF-8 walk).
using zyq::strip_control_characters;

// Clicks BackSpace `count` times; the first failure is logged and ends the clicks.
void send_backspaces(KeySynthesizer& synth, size_t count);

// The thread's body: creates and probes the synthesiser, then handles jobs until every
// sender is gone and the queue is empty, or until `stop` is requested. A text whose deadline
// has passed is dropped, with every one queued behind it whose deadline has passed too, and
// one warning gives their count; one whose deadline passes while its paste is prepared gets a
// warning of its own, since it was taken from the queue. A stop lets the paste in progress
// finish (within its own waits), then drops what is queued with one warning and ends. Every
// job is reported to `pace` when one is given, each paste with its time.
void typer_worker(std::stop_token stop, Receiver<TyperJob> jobs, TyperConfig config,
                  std::shared_ptr<ClipboardAccess> clipboard, SynthesizerFactory make_synthesizer,
                  std::shared_ptr<PastePace> pace);

// Starts the typer on a thread of its own with the XTest synthesiser of the X11 display. The
// thread ends once every sender of `jobs` is gone, or at once after the paste in progress when
// the owner asks it to stop (request_stop); the returned owner joins it.
[[nodiscard]] std::jthread typer_thread(Receiver<TyperJob> jobs, TyperConfig config,
                                        std::shared_ptr<ClipboardAccess> clipboard,
                                        std::shared_ptr<PastePace> pace = nullptr);

}  // namespace zyq::typer
