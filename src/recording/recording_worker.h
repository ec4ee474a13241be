#pragma once
// The recording worker: a long-lived thread that turns start commands into recording
// sessions, one at a time, and reports their start and end to the window.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "recording/control_signal.h"
#include "recording/recording_command.h"
#include "recording/recording_session.h"
#include "recording/shared_records.h"
#include "recording/ui_message.h"
#include "services/typer/typer.h"

namespace zyq::app {

// Starts the typer on the queue's receiving side and hands back its thread, which the worker
// asks to stop and joins when it ends (an empty one when there is nothing to join): the paste
// in progress finishes, what is still queued is dropped. The typer times its pastes into the
// pace it is given, which the order of typed texts reads. The clipboard it pastes through
// belongs to the UI thread, so the controller builds this there (see typer_starter).
using TyperStarter = std::function<std::jthread(Receiver<typer::TyperJob>, std::shared_ptr<typer::PastePace>)>;

// Runs the typer thread with both options on and the given clipboard.
TyperStarter typer_starter(std::shared_ptr<typer::ClipboardAccess> clipboard);

struct WorkerOptions {
    // Required: without it the worker ends before taking a command.
    TyperStarter start_typer;
    SessionOptions session;
    // How long the microphone may take to open; tests lengthen it.
    std::chrono::milliseconds device_open_limit = audio::kDeviceOpenLimit;
};

// How the worker reports a failed session: the status line, and for a missing microphone
// also a critical notification (summary, body).
struct SessionFailureReport {
    std::string status;
    std::optional<std::pair<std::string, std::string>> notification;
};
// A missing microphone is told by the words "No default input device" in the outermost
// message, whatever backend wrote them; any other failure's status shows that message.
SessionFailureReport describe_session_failure(const Error& error, bool english);

// Reads the session inputs: the access token (absent when signed out or expired) under read
// access to the sign-in record and, still holding it, the six settings.
SessionInputs read_session_inputs(const SignInTokens& sign_in, const SettingsRecord& settings);

// The worker's body; returns once every command sender is gone and the queue is empty.
void recording_worker(CommandReceiver commands, UiSender ui, SignInTokens sign_in,
                      SettingsRecord settings, ControlCell control, RecordingActive recording_active,
                      bool english, WorkerOptions options);

// Starts recording_worker on a thread of its own. The owner joins it when it goes: drop every
// command sender first, or the join waits for ever.
[[nodiscard]] std::jthread start_recording_worker(CommandReceiver commands, UiSender ui, SignInTokens sign_in,
                            SettingsRecord settings, ControlCell control,
                            RecordingActive recording_active, bool english, WorkerOptions options);

}  // namespace zyq::app
