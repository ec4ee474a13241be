#pragma once
// One recording session: microphone capture and hub connections run together until the user
// stops, the hub ends the stream, or something fails. Runs on the recording worker's thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "recording/control_signal.h"
#include "recording/final_text_sink.h"
#include "recording/leftover_readers.h"
#include "recording/typing_order.h"
#include "recording/ui_message.h"
#include "concurrency/channel.h"
#include "error.h"
#include "services/audio/audio_capture.h"
#include "services/notification/notification.h"
#include "settings/app_settings.h"
#include "services/typer/typer.h"

namespace zyq::app {

// What the worker reads from the sign-in and settings records before a session.
struct SessionInputs {
    std::optional<std::string> access_token;
    std::string selected_language;
    std::optional<std::string> selected_device_id;
    uint64_t recording_reminder_interval_minutes = 0;
    uint32_t silence_timeout_ms = 0;
    bool show_recognition_notifications = false;
    settings::AutoStopConfig auto_stop_config;
};

// Time limits of a session; tests shorten them.
struct SessionTimings {
    // How long a dropped connection is still read for its final texts: the hub client
    // closes a connection whose hub has not ended the stream by then.
    std::chrono::milliseconds drain{5000};
    // How long a connection's close frame may take to go out (signalr::ConnectOptions).
    std::chrono::milliseconds close_flush{250};
    // Pause before reconnecting after a connection that ended soon after it opened:
    // first, then doubled up to the maximum.
    std::chrono::milliseconds backoff_first{500};
    std::chrono::milliseconds backoff_max{8000};
    // A connection shorter than this counts as failing at once.
    std::chrono::milliseconds short_connection{1000};
    // A connection at least this long resets the pause.
    std::chrono::milliseconds steady_connection{10000};
    std::chrono::milliseconds monitor_tick{15000};
    // While a stalled connection has no room for audio, the session looks at its other
    // inputs at least this often.
    std::chrono::milliseconds send_slice{50};
};

struct SessionOptions {
    SessionTimings timings;
    // The API base address the hub's is made from; the worker fills in the configuration's
    // when it is not given. One that net::check_service_address refuses fails every connection.
    std::optional<std::string> api_base_url;
};

// What the worker lends to a session.
struct SessionContext {
    audio::AudioCapture& capture;
    UiSender& ui;
    const notification::Notifier& notifier;
    bool english = true;
    // Every connection takes its turn here, so that its final texts are typed after those of
    // the connections before it (of this session and of the ones before).
    TypingOrder& typing;
    // Reads what the session's dropped connections still deliver after it has ended.
    LeftoverReaders& leftovers;
};

// "https://" becomes "wss://", "http://" becomes "ws://", then "/VoiceHub" is appended.
std::string hub_url_from_base(std::string base_url);

// Runs the session to its end. Fails when capture cannot start (nothing has been sent to the
// window then) or when the capture device fails during the session; every other ending,
// including a failed hub connection, is a success.
Result<void> run_recording_session(const SessionContext& ctx, const SessionInputs& inputs,
                                   ControlCell control, const SessionOptions& options = {});

}  // namespace zyq::app
