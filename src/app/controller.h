#pragma once
// The application controller: applies what the workers, the tray and the hotkeys report to
// the window on every tick of the UI poll, and answers every callback of the window. It owns
// the queues' window side, the settings writer and the workers' owners, and stops them in
// reverse order when it is dropped. UI thread only, except where a member says otherwise.

#include <chrono>
#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "recording/control_signal.h"
#include "app/language_choice.h"
#include "recording/recording_command.h"
#include "app/settings_writer.h"
#include "recording/shared_records.h"
#include "app/silence_saver.h"
#include "recording/ui_message.h"
#include "window/window_port.h"
#include "services/audio/audio_capture.h"
#include "services/auth_manager/sign_in_actions.h"
#include "services/hotkey/hotkey.h"
#include "services/tray/tray.h"

namespace zyq::app {

inline constexpr std::chrono::milliseconds kHotkeyDebounce{300};
// The desktop's dark-mode preference is asked every 101st tick.
inline constexpr uint32_t kDarkCheckTicks = 100;
// After a recognised text that took the window t to show, a newer one waits until 4 t have
// passed: a long text is laid out whole, and texts that come faster keep the window for
// themselves at most a fifth of the time.
inline constexpr int kTextPace = 4;

// Everything the wiring made that the controller keeps; tests fill it with stand-ins.
struct ControllerParts {
    bool english = true;
    SettingsRecord settings;
    // Defaults to the settings file of the configured environment.
    SettingsWriter::Locator locate_settings;

    UiSender ui_sender;
    UiReceiver ui;
    CommandSender commands;
    ControlCell control = make_control_cell();
    RecordingActive recording_active = make_recording_active();
    // The recording worker's thread; it ends once the command senders are gone, after joining
    // the typer's. `recording_worker_done` turns true just before it ends.
    std::thread recording_worker;
    std::shared_ptr<std::atomic<bool>> recording_worker_done;

    // Present when the global hotkeys are in use; the holder keeps them registered and owns
    // the listener thread, which dropping it stops and joins.
    std::optional<Receiver<hotkey::HotkeyPress>> hotkeys;
    std::shared_ptr<void> hotkey_registrations;

    // Present when the tray exists.
    std::optional<Receiver<tray::TrayCommand>> tray_commands;
    std::function<void(bool recording)> set_tray_recording;
    std::shared_ptr<void> tray;

    // Asks the desktop whether it prefers dark; the answer comes later on the UI thread.
    // Empty: the desktop is never asked.
    std::function<void(std::function<void(bool)>)> query_dark;

    // The sign-in actions with the auth task, and the one owner of their threads (the real one
    // is auth_manager::AuthThreads). Empty: the sign-in buttons only change the window.
    std::unique_ptr<auth_manager::SignInActions> sign_in;

    std::vector<audio::AudioDevice> devices;
    // The recognition-language list fetched at start-up, which the language search works on.
    std::vector<LanguageRow> languages;

    // Opens an address in the system web browser without waiting for the opener.
    std::function<Result<void>(const std::string&)> open_browser;
    // Opens the update banner's page, choosing what may be opened.
    std::function<void(const std::string&)> open_update_page;

    // The update check's owner; dropping it ends the check.
    std::shared_ptr<void> update_check;

    // The clock that paces the recognised texts.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

class Controller {
public:
    Controller(WindowPort& window, ControllerParts parts);
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // One tick of the 50 ms UI poll.
    void poll();

    // Window callbacks.
    void on_toggle_recording();
    void on_warning_stop();
    void on_warning_continue();
    void on_dismiss_warning();
    void on_login_clicked();
    void on_login_cancelled();
    void on_open_browser_manually();
    void on_copy_login_url();
    void on_logout_clicked();
    void on_copy_text();
    void on_language_search(const std::string& query);
    void on_language_selected(const std::string& code);
    void on_language_combo_selected(int index);
    void on_settings_changed();
    void on_ui_language_changed(int choice);
    void on_audio_device_changed(int index);
    void on_silence_timeout_changed(int value_ms);
    void on_navigate(const std::string& page);
    void on_add_template(const std::string& shortcut, const std::string& expansion);
    void on_remove_template(int index);
    void on_toggle_template(int index);
    void on_update_download();

    // Releases the global hotkeys first, saves a theme choice the poll has not seen yet,
    // stops the workers, writes pending settings and joins every thread; idempotent. Call
    // while the window still exists, or the last theme choice cannot be read.
    void shutdown();

    const std::vector<audio::AudioDevice>& devices() const { return parts_.devices; }

private:
    // Saves the window's theme choice when it differs from the last one seen.
    void save_theme_if_changed();
    void apply(const UiMessage& m);
    // Shows the newest recognised text not shown yet, once the previous one's pause is over.
    void show_held_text();
    void handle_tray(tray::TrayCommand c);
    void handle_hotkey(const hotkey::HotkeyPress& press);
    void toggle_by_flag();
    void choose_language(const std::string& code, const std::string* name);
    const char* text(const char* en, const char* ru) const { return parts_.english ? en : ru; }

    WindowPort& window_;
    ControllerParts parts_;
    SettingsWriter writer_;
    SilenceTimeoutSaver silence_;
    // The press time of the last accepted hotkey event; none before the first, which is never
    // debounced, even when it was pressed while start-up still waited for the language list.
    std::optional<std::chrono::steady_clock::time_point> last_hotkey_;
    uint32_t dark_ticks_ = 0;
    int last_theme_ = 0;
    bool dark_query_pending_ = false;
    // The newest recognised text not shown yet, and when the window may take another.
    std::optional<UiMessage> held_text_;
    std::chrono::steady_clock::time_point text_free_at_{};
    std::shared_ptr<bool> alive_;
    bool shut_down_ = false;
};

}  // namespace zyq::app
