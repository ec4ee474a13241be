#pragma once
// The typer worker: the one place where recognised text leaves the program. It runs on a
// thread of its own, takes jobs from a queue and puts their text into the focused window
// through the clipboard and a synthesised paste shortcut.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "concurrency/channel.h"
#include "error.h"
#include "services/typer/clipboard.h"
#include "services/typer/key_synth.h"
#include "utf8.h"

namespace zyq::typer {

inline constexpr const char* kTarget = "zyq_desk_v2::services::typer";

struct TyperConfig {
    bool add_trailing_space = true;
    bool capitalize_first = true;
    bool operator==(const TyperConfig&) const = default;
};

struct TypeText {
    std::string text;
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
// sender is gone and the queue is empty.
void typer_worker(Receiver<TyperJob> jobs, TyperConfig config,
                  std::shared_ptr<ClipboardAccess> clipboard, SynthesizerFactory make_synthesizer);

// Starts the typer on a thread of its own with the XTest synthesiser of the X11 display. The
// thread ends once every sender of `jobs` is gone; the returned owner joins it.
[[nodiscard]] std::jthread typer_thread(Receiver<TyperJob> jobs, TyperConfig config,
                                        std::shared_ptr<ClipboardAccess> clipboard);

}  // namespace zyq::typer
