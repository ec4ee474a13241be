#pragma once
// The controller's view of the window: its properties, the Theme global, the clipboard and
// the window operations. UI thread only. The real one wraps the window object; tests use a
// recording stand-in.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "window/language_row.h"
#include "error.h"

namespace zyq::app {

enum class Prop {
    status_text,
    last_text,
    last_text_time,
    is_recording,
    is_logged_in,
    user_name,
    has_microphone,
    selected_device_index,
    app_version,
    selected_language,
    selected_language_name,
    selected_language_index,
    ui_language,
    silence_timeout_ms,
    show_recognition_notifications,
    auto_stop_enabled,
    update_available,
    update_version,
    update_download_url,
    warning_countdown,
    show_forgotten_warning,
    login_url,
    login_state,
    current_page,
};

enum class TextList { audio_devices, recent_languages, language_names };
enum class LanguageList { all_languages, filtered_languages };

using PropValue = std::variant<bool, int, std::string>;

class WindowPort {
public:
    virtual ~WindowPort() = default;

    // False once the window is gone; every handler then does nothing.
    virtual bool alive() const = 0;

    virtual void set(Prop p, PropValue v) = 0;
    virtual PropValue get(Prop p) const = 0;
    virtual void set_list(TextList l, const std::vector<std::string>& items) = 0;
    virtual void set_languages(LanguageList l, const std::vector<LanguageRow>& rows) = 0;
    // A row of all_languages; nothing outside the list.
    virtual std::optional<LanguageRow> language_row(int index) const = 0;

    // Theme global: 0 system, 1 light, 2 dark.
    virtual int theme_choice() const = 0;
    virtual void set_theme_choice(int choice) = 0;
    virtual bool desktop_prefers_dark() const = 0;
    virtual void set_desktop_prefers_dark(bool dark) = 0;

    virtual void show() = 0;
    virtual void hide() = 0;
    // Asks the event loop to end after the current tick.
    virtual void quit() = 0;

    // The clipboard: false when it cannot be reached at all.
    virtual bool clipboard_available() const = 0;
    virtual Result<void> set_clipboard_text(const std::string& text) = 0;

    bool get_bool(Prop p) const { return std::get<bool>(get(p)); }
    int get_int(Prop p) const { return std::get<int>(get(p)); }
    std::string get_text(Prop p) const { return std::get<std::string>(get(p)); }
};

}  // namespace zyq::app
