#include "recording/recording_worker.h"

#include <string>
#include <thread>

#include "config/config.h"
#include "logging/log.h"
#include "services/audio/audio_capture.h"
#include "services/notification/notification.h"

namespace zyq::app {

namespace {

using notification::NotificationUrgency;

void run_one_recording(audio::AudioCapture& capture, UiSender& ui, const SignInTokens& sign_in,
                       const SettingsRecord& settings, const ControlCell& control,
                       const RecordingActive& recording_active, bool english,
                       const notification::Notifier& notifier, TypingOrder& typing,
                       LeftoverReaders& leftovers, const SessionOptions& options) {
    ZYQ_INFO(kTarget, "Recording worker: starting session");
    recording_active->exchange(true);
    send_ui_message(ui, msg::RecordingState{true});
    send_ui_message(ui, msg::Status{english ? "Connecting to server..." : "Подключение к серверу..."});

    const SessionInputs inputs = read_session_inputs(sign_in, settings);

    notification::show_notification(
        notifier, notifier.text("ZYQ Recording", "ZYQ Запись"),
        notifier.text("Voice recording started. Press Ctrl+F11 to stop.",
                      "Запись голоса начата. Нажмите Ctrl+F11 чтобы остановить."),
        NotificationUrgency::Normal);

    SessionContext ctx{capture, ui, notifier, english, typing, leftovers};
    if (auto done = run_recording_session(ctx, inputs, control, options); !done) {
        const std::string m = done.error().message();
        ZYQ_ERROR(kTarget, "Recording session error: {e}", {"e", m});
        const SessionFailureReport report = describe_session_failure(done.error(), english);
        if (report.notification) {
            notification::show_notification(notifier, report.notification->first, report.notification->second,
                                            NotificationUrgency::Critical);
        }
        send_ui_message(ui, msg::Status{report.status});
    }

    recording_active->exchange(false);
    send_ui_message(ui, msg::RecordingState{false});
    notification::show_notification(notifier, notifier.text("ZYQ Recording", "ZYQ Запись"),
                                    notifier.text("Voice recording stopped.", "Запись голоса остановлена."),
                                    NotificationUrgency::Normal);
}

}  // namespace

SessionFailureReport describe_session_failure(const Error& error, bool english) {
    const std::string& message = error.message();
    if (message.find("No default input device") != std::string::npos) {
        std::string body = english ? "No microphone found. Check your connection."
                                   : "Микрофон не найден. Проверьте подключение.";
        return {body, std::make_pair(std::string(english ? "ZYQ Error" : "ZYQ Ошибка"), body)};
    }
    return {(english ? "Error: " : "Ошибка: ") + message, std::nullopt};
}

TyperStarter typer_starter(std::shared_ptr<typer::ClipboardAccess> clipboard) {
    return [clipboard = std::move(clipboard)](Receiver<typer::TyperJob> jobs, std::shared_ptr<typer::PastePace> pace) {
        return typer::typer_thread(std::move(jobs), typer::TyperConfig{true, true}, clipboard, std::move(pace));
    };
}

SessionInputs read_session_inputs(const SignInTokens& sign_in, const SettingsRecord& settings) {
    SessionInputs in;
    // Sign-in first, settings second, both held while copying: the order every reader keeps.
    auto sign_in_lock = sign_in.lock_shared();
    const auto& tokens = sign_in.unsafe_value();
    if (tokens && !token_storage::is_token_expired(*tokens)) in.access_token = tokens->access_token;
    {
        auto settings_lock = settings.lock_shared();
        const auto& s = settings.unsafe_value();
        in.selected_language = s.selected_language;
        in.selected_device_id = s.selected_device_id;
        in.recording_reminder_interval_minutes = s.recording_reminder_interval_minutes;
        in.silence_timeout_ms = s.silence_timeout_ms;
        in.show_recognition_notifications = s.show_recognition_notifications;
        in.auto_stop_config = s.auto_stop_config;
    }
    return in;
}

void recording_worker(CommandReceiver commands, UiSender ui, SignInTokens sign_in,
                      SettingsRecord settings, ControlCell control, RecordingActive recording_active,
                      bool english, WorkerOptions options) {
    // The one place the recording side reads the process-wide configuration.
    if (!options.session.api_base_url) options.session.api_base_url = config::get_config().api.base_url;
    if (!options.start_typer) {
        ZYQ_ERROR(kTarget, "Recording worker: no typer to start, exiting");
        return;
    }
    auto capture = std::make_unique<audio::AudioCapture>(options.device_open_limit);
    auto [typer_tx, typer_rx] = channel<typer::TyperJob>();
    auto pace = std::make_shared<typer::PastePace>();
    std::jthread typer = options.start_typer(std::move(typer_rx), pace);
    // The typer's only sender: every final text goes through the order.
    auto typing = std::make_shared<TypingOrder>(std::move(typer_tx), pace);
    auto notifier = std::make_unique<notification::Notifier>(notification::make_notifier(english));
    auto leftovers = std::make_unique<LeftoverReaders>();

    // Commands that were queued while the last recording ran.
    size_t queued_meanwhile = 0;
    while (auto command = commands.recv()) {
        const bool queued_during_recording = queued_meanwhile > 0;
        if (queued_during_recording) --queued_meanwhile;
        if (*command != RecordingCommand::Start) continue;  // Stop reaches a session through the cell
        // Two starts at once (hotkey and record button) queue a second one; once the user has
        // stopped the recording, that start is one nobody wants any more.
        if (queued_during_recording && control.snapshot().stopped_since_continue()) {
            ZYQ_INFO(kTarget, "Recording worker: start queued before the last stop, dropped");
            continue;
        }
        run_one_recording(*capture, ui, sign_in, settings, control, recording_active, english, *notifier,
                          *typing, *leftovers, options.session);
        queued_meanwhile = commands.size();
    }
    ZYQ_INFO(kTarget, "Recording worker: channel closed, exiting");
    // What waits for an older connection goes to the typer now, while it still pastes: the
    // readers' last moment below is its time to do so. Final texts of the last recording still
    // reach the typer in that moment, at once.
    typing->stop_holding();
    leftovers->stop();
    leftovers.reset();
    notifier.reset();
    // The program is closing: the paste in progress finishes, what is still queued is dropped
    // (and counted in the log), so the exit never waits for a long queue.
    typer.request_stop();
    typing.reset();
    if (typer.joinable()) typer.join();
    capture.reset();
}

std::jthread start_recording_worker(CommandReceiver commands, UiSender ui, SignInTokens sign_in,
                                    SettingsRecord settings, ControlCell control,
                                    RecordingActive recording_active, bool english, WorkerOptions options) {
    return std::jthread(recording_worker, std::move(commands), std::move(ui), std::move(sign_in),
                        std::move(settings), std::move(control), std::move(recording_active), english,
                        std::move(options));
}

}  // namespace zyq::app
