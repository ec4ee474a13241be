#pragma once
// Messages from the workers to the window, drained by the UI timer in arrival order.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "concurrency/channel.h"

namespace zyq::app {

namespace msg {
struct Status {
    std::string text;
    bool operator==(const Status&) const = default;
};
struct RecognizedText {
    std::string text;
    bool operator==(const RecognizedText&) const = default;
};
struct RecordingState {
    bool recording = false;
    bool operator==(const RecordingState&) const = default;
};
struct AuthState {
    std::string user_name;
    bool logged_in = false;
    bool operator==(const AuthState&) const = default;
};
struct RecentLanguages {
    std::vector<std::string> codes;
    bool operator==(const RecentLanguages&) const = default;
};
struct UpdateAvailable {
    std::string version;
    std::string download_url;
    bool operator==(const UpdateAvailable&) const = default;
};
struct ShowForgottenWarning {
    uint32_t countdown_secs = 0;
    bool operator==(const ShowForgottenWarning&) const = default;
};
struct HideForgottenWarning {
    bool operator==(const HideForgottenWarning&) const = default;
};
struct ShowLoginModal {
    std::string auth_url;
    bool browser_opened = false;
    bool operator==(const ShowLoginModal&) const = default;
};
struct HideLoginModal {
    bool operator==(const HideLoginModal&) const = default;
};
}  // namespace msg

using UiMessage = std::variant<msg::Status, msg::RecognizedText, msg::RecordingState, msg::AuthState,
                               msg::RecentLanguages, msg::UpdateAvailable, msg::ShowForgottenWarning,
                               msg::HideForgottenWarning, msg::ShowLoginModal, msg::HideLoginModal>;

using UiSender = Sender<UiMessage>;
using UiReceiver = Receiver<UiMessage>;

// The one queue from the workers to the window: unbounded, so a send never waits.
inline std::pair<UiSender, UiReceiver> ui_message_channel() { return channel<UiMessage>(); }

// Never waits; a message sent after the window's side is gone is dropped without a report.
inline void send_ui_message(UiSender& sender, UiMessage message) {
    if (sender) (void)sender.send(std::move(message));
}

}  // namespace zyq::app
