/*
 * Drives the window from the UI thread. Each poll tick saves a changed theme, now and then asks
 * the desktop for its dark preference, and drains the worker messages, tray commands and hotkey
 * presses into the window. The window's callbacks write the shared control cell, send commands to
 * the recording worker, call the sign-in actions and hand setting changes to the writer. Tray and
 * hotkey toggles go by the worker's recording_active flag, while window toggles go by the window's
 * is_recording property. shutdown, run at the latest by the destructor, ends things in a fixed
 * order: hotkeys, theme, recording worker, settings, sign-in, update check, then the tray.
 */
#include "app/controller.h"

#include <QCoreApplication>
#include <ctime>

#include "app/sign_in_notices.h"
#include "logging/log.h"
#include "utf8.h"

namespace zyq::app {

namespace {

// Local wall-clock time as HH:MM:SS, stamped on each recognised text when it is shown; the 16-byte
// buffer holds the 8 characters and the terminator.
std::string local_time_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

}  // namespace

// writer_ and silence_ read parts_.settings, not the moved-from argument; this works because
// parts_ is declared before them. last_theme_ starts at the window's current choice, so the first
// tick saves nothing unless the user changed it. Weak copies of alive_ let late callbacks see that
// the controller is gone.
Controller::Controller(WindowPort& window, ControllerParts parts)
    : window_(window),
      parts_(std::move(parts)),
      writer_(parts_.settings, parts_.locate_settings),
      silence_(writer_, parts_.settings),
      last_theme_(window.theme_choice()),
      alive_(std::make_shared<bool>(true)) {}

// shutdown is idempotent, so an earlier explicit UiTimer::stop followed by this drop does the work
// only once.
Controller::~Controller() { shutdown(); }

// ---- UI poll ----

void Controller::save_theme_if_changed() {
    // The window's choice is an int, cast to ThemePreference for the log and the saved setting.
    const int theme = window_.theme_choice();
    if (theme == last_theme_) return;
    last_theme_ = theme;
    ZYQ_INFO(kAppTarget, "Theme changed: {new_theme:?}", {"new_theme", log::Value::name(settings::debug_name(static_cast<settings::ThemePreference>(theme)))});
    writer_.change([theme](settings::AppSettings& s) { s.theme = static_cast<settings::ThemePreference>(theme); },
                   {SaveKind::Theme});
}

void Controller::poll() {
    // After shutdown or once the window is gone, the queues are no longer drained and nothing is
    // pushed to the window.
    if (!window_.alive() || shut_down_) return;

    save_theme_if_changed();

    // The counter climbs 0..100 and resets on the following tick, so the desktop is asked every
    // 101st tick: about every 5.05 s at 50 ms per tick.
    if (dark_ticks_ < kDarkCheckTicks) {
        ++dark_ticks_;
    } else {
        dark_ticks_ = 0;
        // Asked without waiting; an answer still outstanding is not asked again.
        if (parts_.query_dark && !dark_query_pending_) {
            dark_query_pending_ = true;
            // shutdown resets alive_, which expires this weak copy, so an answer arriving after
            // shutdown returns before touching this.
            std::weak_ptr<bool> alive = alive_;
            parts_.query_dark([this, alive](bool dark) {
                if (alive.expired()) return;
                // Clearing the flag lets the next 101st tick ask again.
                dark_query_pending_ = false;
                // Only an answer that differs from what the window already holds is pushed.
                if (!window_.alive() || dark == window_.desktop_prefers_dark()) return;
                window_.set_desktop_prefers_dark(dark);
                ZYQ_DEBUG(kAppTarget, "System dark mode changed: {system_is_dark}", {"system_is_dark", dark});
            });
        }
    }

    // Of the recognised texts only the newest reaches the window, after the drain's other
    // messages and paced by what the last one cost: the text area lays out each text it is
    // given whole, up to a second for 60 KiB without a blank, and a hub's flood of them held
    // the UI thread (Stop, closing, the pastes' clipboard) for a minute and more. The typer
    // has every text already.
    while (auto m = parts_.ui.try_recv()) {
        // A later text replaces an earlier held one, so of several drained in one tick only the
        // last survives.
        if (std::holds_alternative<msg::RecognizedText>(*m)) {
            held_text_ = std::move(m);
        } else {
            apply(*m);
        }
    }
    // Runs every tick, also when nothing new came, so a text held back by the pace is shown once
    // its pause is over.
    show_held_text();
    if (parts_.tray_commands) {
        while (auto c = parts_.tray_commands->try_recv()) handle_tray(*c);
    }
    if (parts_.hotkeys) {
        while (auto e = parts_.hotkeys->try_recv()) handle_hotkey(*e);
    }
}

// Shows the held text at once, or leaves it for a later tick while the previous text's pause is
// still running.
void Controller::show_held_text() {
    if (!held_text_) return;
    const auto start = parts_.now();
    // A held text stays held here and may still be replaced by a newer one before it is shown.
    if (start < text_free_at_) return;
    apply(*held_text_);
    held_text_.reset();
    const auto end = parts_.now();
    // The pause is four times what showing took. Example: showing from 0 to 20 ms sets the free
    // time to 100 ms, so a text drained at 50 ms waits until the tick at or after 100 ms. The zero
    // initial value lets the first text through at once.
    text_free_at_ = end + kTextPace * (end - start);
}

void Controller::apply(const UiMessage& message) {
    // Status lines, user names and versions can carry a peer's text: shown without control
    // characters, like every text from a peer or a file.
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, msg::Status>) {
                window_.set(Prop::status_text, strip_control_characters(m.text));
            } else if constexpr (std::is_same_v<T, msg::RecognizedText>) {
                window_.set(Prop::last_text, m.text);
                window_.set(Prop::last_text_time, local_time_now());
            } else if constexpr (std::is_same_v<T, msg::RecordingState>) {
                // The tray's recording mark follows the worker's state, and so does the window's.
                window_.set(Prop::is_recording, m.recording);
                if (parts_.set_tray_recording) parts_.set_tray_recording(m.recording);
                // A warning about a recording that has ended would offer to stop nothing.
                if (!m.recording && window_.get_bool(Prop::show_forgotten_warning))
                    apply(msg::HideForgottenWarning{});
            } else if constexpr (std::is_same_v<T, msg::AuthState>) {
                window_.set(Prop::is_logged_in, m.logged_in);
                window_.set(Prop::user_name, strip_control_characters(m.user_name));
            } else if constexpr (std::is_same_v<T, msg::RecentLanguages>) {
                window_.set_list(TextList::recent_languages, m.codes);
            } else if constexpr (std::is_same_v<T, msg::UpdateAvailable>) {
                window_.set(Prop::update_available, true);
                window_.set(Prop::update_version, strip_control_characters(m.version));
                window_.set(Prop::update_download_url, m.download_url);
            } else if constexpr (std::is_same_v<T, msg::ShowForgottenWarning>) {
                ZYQ_INFO(kAppTarget, "Show forgotten recording warning: {countdown_secs}s",
                         {"countdown_secs", m.countdown_secs});
                window_.set(Prop::warning_countdown, static_cast<int>(m.countdown_secs));
                window_.set(Prop::show_forgotten_warning, true);
            } else if constexpr (std::is_same_v<T, msg::HideForgottenWarning>) {
                ZYQ_INFO(kAppTarget, "Hide forgotten recording warning");
                window_.set(Prop::show_forgotten_warning, false);
            } else if constexpr (std::is_same_v<T, msg::ShowLoginModal>) {
                ZYQ_DEBUG(kAppTarget, "Show login modal, browser_opened={browser_opened}",
                          {"browser_opened", m.browser_opened});
                window_.set(Prop::login_url, m.auth_url);
                // login_state 1 means the browser was opened, 2 means it was not; HideLoginModal's
                // 0 closes the modal.
                window_.set(Prop::login_state, m.browser_opened ? 1 : 2);
            } else if constexpr (std::is_same_v<T, msg::HideLoginModal>) {
                ZYQ_DEBUG(kAppTarget, "Hide login modal");
                window_.set(Prop::login_state, 0);
                window_.set(Prop::login_url, std::string());
            }
        },
        message);
}

// Decides by the worker's recording_active flag. The cell is written before the command is sent,
// so a running session already sees Stop. Send results are ignored, and an empty sender, as after
// shutdown, is skipped.
void Controller::toggle_by_flag() {
    if (parts_.recording_active->load()) {
        parts_.control.write(control::Stop{});
        if (parts_.commands) (void)parts_.commands.send(RecordingCommand::Stop);
    } else {
        parts_.control.write(control::Continue{});
        if (parts_.commands) (void)parts_.commands.send(RecordingCommand::Start);
    }
}

void Controller::handle_tray(tray::TrayCommand c) {
    switch (c) {
        case tray::TrayCommand::ToggleRecording:
            ZYQ_INFO(kAppTarget, "Tray: toggle recording: {is_recording}",
                     {"is_recording", parts_.recording_active->load()});
            toggle_by_flag();
            break;
        case tray::TrayCommand::ShowWindow:
            ZYQ_INFO(kAppTarget, "Tray: show window");
            window_.show();
            break;
        case tray::TrayCommand::OpenSettings:
            ZYQ_INFO(kAppTarget, "Tray: open settings");
            // The page is switched before the window is shown, so it opens on the settings.
            window_.set(Prop::current_page, std::string("settings"));
            window_.show();
            break;
        case tray::TrayCommand::Quit:
            ZYQ_INFO(kAppTarget, "Tray: quit");
            // The window is hidden first, then the application is asked to quit.
            window_.hide();
            window_.quit();
            break;
    }
}

void Controller::handle_hotkey(const hotkey::HotkeyPress& press) {
    const auto now = press.at;
    // Without an earlier press, elapsed is the maximum, so the first press always passes. A press
    // stamped before the last accepted one counts as zero and is dropped.
    const auto elapsed = !last_hotkey_ ? std::chrono::steady_clock::duration::max()
                         : now > *last_hotkey_ ? now - *last_hotkey_
                                               : std::chrono::steady_clock::duration::zero();
    const bool toggle = press.event == hotkey::HotkeyEvent::ToggleRecording;
    // Both events share one debounce. Example: accepted at 0 ms, a press at 250 ms is dropped
    // without moving last_hotkey_, so a press at 320 ms, 320 ms after the accepted one, passes.
    if (elapsed < kHotkeyDebounce) {
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        if (toggle) {
            ZYQ_DEBUG(kAppTarget, "Hotkey debounced: {elapsed_ms}ms", {"elapsed_ms", ms});
        } else {
            ZYQ_DEBUG(kAppTarget, "End sentence hotkey debounced: {elapsed_ms}ms", {"elapsed_ms", ms});
        }
        return;
    }
    // Set before the recording check, so an end-sentence press while idle still opens a new 300 ms
    // debounce window.
    last_hotkey_ = now;
    const bool recording = parts_.recording_active->load();
    if (toggle) {
        ZYQ_INFO(kAppTarget, "Global hotkey triggered: {is_recording}", {"is_recording", recording});
        toggle_by_flag();
        return;
    }
    if (!recording) return;
    ZYQ_INFO(kAppTarget, "End sentence hotkey triggered, flush and continue");
    window_.set(Prop::status_text, std::string(text("Reconnecting...", "Переподключение...")));
    parts_.control.write(control::EndSentence{});
}

// ---- Recording control ----

void Controller::on_toggle_recording() {
    // Goes by the window's is_recording property and sets it at once, without waiting for the
    // worker's RecordingState message, which sets it again later.
    if (!window_.alive()) return;
    if (window_.get_bool(Prop::is_recording)) {
        ZYQ_INFO(kAppTarget, "Stopping recording");
        parts_.control.write(control::Stop{});
        if (parts_.commands) (void)parts_.commands.send(RecordingCommand::Stop);
        window_.set(Prop::is_recording, false);
        window_.set(Prop::status_text, std::string(text("Stopping...", "Останавливаем...")));
        return;
    }
    ZYQ_INFO(kAppTarget, "Starting recording");
    parts_.control.write(control::Continue{});
    window_.set(Prop::is_recording, true);
    window_.set(Prop::status_text, std::string(text("Connecting to server...", "Подключение к серверу...")));
    // The previous text is cleared when a new recording starts.
    window_.set(Prop::last_text, std::string());
    // A text that came before the click but waits for its turn belongs to the cleared text.
    held_text_.reset();
    if (parts_.commands) (void)parts_.commands.send(RecordingCommand::Start);
}

// Does what the Stop branch of on_toggle_recording does, and also hides the warning.
void Controller::on_warning_stop() {
    if (!window_.alive()) return;
    ZYQ_INFO(kAppTarget, "User chose to stop recording after warning");
    window_.set(Prop::show_forgotten_warning, false);
    parts_.control.write(control::Stop{});
    if (parts_.commands) (void)parts_.commands.send(RecordingCommand::Stop);
    window_.set(Prop::is_recording, false);
    window_.set(Prop::status_text, std::string(text("Stopping...", "Останавливаем...")));
}

void Controller::on_warning_continue() {
    if (!window_.alive()) return;
    ZYQ_INFO(kAppTarget, "User chose to continue recording after warning");
    window_.set(Prop::show_forgotten_warning, false);
    // Writing Continue tells the running session that the user answered the warning.
    parts_.control.write(control::Continue{});
}

void Controller::on_dismiss_warning() {
    if (!window_.alive()) return;
    ZYQ_INFO(kAppTarget, "User dismissed forgotten recording warning");
    window_.set(Prop::show_forgotten_warning, false);
}

// ---- Sign-in ----

void Controller::on_login_clicked() {
    if (!window_.alive()) return;
    // Every click starts a thread; the service refuses one attempt too many.
    ZYQ_INFO(kAppTarget, "Login clicked");
    // The modal shows the browser-opening state before the sign-in thread reports anything; later
    // changes arrive as UI messages that poll applies.
    window_.set(Prop::login_state, 1);
    window_.set(Prop::status_text, std::string(text("Opening browser for login...", "Открываем браузер для входа...")));
    if (parts_.sign_in) parts_.sign_in->login(sign_in_notice_sink(parts_.ui_sender));
}

// The window is reset first, so the modal closes even when no sign-in actions exist.
void Controller::on_login_cancelled() {
    if (!window_.alive()) return;
    ZYQ_INFO(kAppTarget, "Login modal: cancelled by user");
    window_.set(Prop::login_state, 0);
    window_.set(Prop::login_url, std::string());
    if (parts_.sign_in) parts_.sign_in->cancel_login();
}

void Controller::on_open_browser_manually() {
    if (!window_.alive()) return;
    // The address comes from the window, where ShowLoginModal stored it; it is empty when no
    // sign-in is waiting.
    const std::string url = window_.get_text(Prop::login_url);
    if (url.empty()) return;
    ZYQ_INFO(kAppTarget, "Login modal: opening browser manually");
    if (!parts_.open_browser) return;
    // A failure is only logged; the modal stays open, so the user can still copy the address.
    if (auto r = parts_.open_browser(url); !r)
        ZYQ_ERROR(kAppTarget, "Failed to open browser: {e}", {"e", r.error().message()});
}

void Controller::on_copy_login_url() {
    if (!window_.alive()) return;
    const std::string url = window_.get_text(Prop::login_url);
    if (url.empty()) return;
    ZYQ_INFO(kAppTarget, "Login modal: copying URL to clipboard");
    if (!window_.clipboard_available()) {
        ZYQ_WARN(kAppTarget, "Failed to access clipboard: {e}", {"e", "no clipboard"});
        return;
    }
    if (auto r = window_.set_clipboard_text(url); !r) {
        ZYQ_WARN(kAppTarget, "Failed to copy URL to clipboard: {e}", {"e", r.error().message()});
        return;
    }
    ZYQ_INFO(kAppTarget, "Auth URL copied to clipboard");
    // The confirmation is queued through ui_sender like a worker's status, rather than set on the
    // window here.
    send_ui_message(parts_.ui_sender,
                    msg::Status{text("URL copied to clipboard", "Ссылка скопирована в буфер обмена")});
}

// This does not touch the window, so it needs no alive check; the sign-in reports the new state
// through the UI messages.
void Controller::on_logout_clicked() {
    ZYQ_INFO(kAppTarget, "Logout clicked");
    if (parts_.sign_in) parts_.sign_in->logout();
}

void Controller::on_copy_text() {
    if (!window_.alive()) return;
    const std::string last = window_.get_text(Prop::last_text);
    // An empty text or a missing clipboard does nothing and logs nothing.
    if (last.empty() || !window_.clipboard_available()) return;
    if (auto r = window_.set_clipboard_text(last); !r) {
        ZYQ_WARN(kAppTarget, "Failed to copy to clipboard: {e}", {"e", r.error().message()});
        return;
    }
    ZYQ_DEBUG(kAppTarget, "Text copied to clipboard");
}

// ---- Recognition language ----

void Controller::on_language_search(const std::string& query) {
    if (!window_.alive()) return;
    // Filters the list fetched at start-up; an empty query gives back the whole list.
    window_.set_languages(LanguageList::filtered_languages, filter_languages(parts_.languages, query));
}

void Controller::choose_language(const std::string& code, const std::string* name) {
    window_.set(Prop::selected_language, code);
    // The name follows every choice, from the picker and from the chips alike; a code the
    // list does not know names itself rather than leave the previous language's name shown.
    if (name) {
        window_.set(Prop::selected_language_name, *name);
    } else {
        const LanguageRow* known = find_language(parts_.languages, code);
        window_.set(Prop::selected_language_name, known ? known->name : code);
    }
    // A running session is restarted with the new code. Otherwise only the saved choice changes.
    if (parts_.recording_active->load()) {
        ZYQ_INFO(kAppTarget, "Recording active, sending RestartWithLanguage signal: {code_str}", {"code_str", code});
        parts_.control.write(control::RestartWithLanguage{code});
    }
    std::vector<std::string> recent;
    writer_.change(
        [&](settings::AppSettings& s) {
            s.selected_language = code;
            update_recent_languages(s.recent_languages, code);
            recent = s.recent_languages;
        },
        {SaveKind::Language});
    // The updated recent list goes out as a message, which poll later applies as the language
    // chips.
    send_ui_message(parts_.ui_sender, msg::RecentLanguages{std::move(recent)});
}

void Controller::on_language_selected(const std::string& code) {
    if (!window_.alive()) return;
    ZYQ_INFO(kAppTarget, "Language selected: {code_str}", {"code_str", code});
    choose_language(code, nullptr);
}

void Controller::on_language_combo_selected(int index) {
    if (!window_.alive()) return;
    // An index with no row in the window's list is ignored; otherwise the row's own name is
    // passed, so no lookup is needed.
    auto row = window_.language_row(index);
    if (!row) return;
    ZYQ_INFO(kAppTarget, "Language combo selection: {code_str} at index {idx}", {"code_str", row->code},
             {"idx", index});
    choose_language(row->code, &row->name);
}

// ---- Settings ----

void Controller::on_settings_changed() {
    ZYQ_DEBUG(kAppTarget, "Settings changed");
    if (!window_.alive()) return;
    // Both toggles are read and saved together under one save kind, whichever of them changed.
    const bool notifications = window_.get_bool(Prop::show_recognition_notifications);
    const bool auto_stop = window_.get_bool(Prop::auto_stop_enabled);
    writer_.change(
        [&](settings::AppSettings& s) {
            s.show_recognition_notifications = notifications;
            s.auto_stop_config.enabled = auto_stop;
        },
        {SaveKind::Notifications});
}

void Controller::on_ui_language_changed(int choice) {
    // Only choices 0 to 2 are cast to UiLanguage; any other value is ignored.
    if (choice < 0 || choice > 2) return;
    ZYQ_INFO(kAppTarget, "UI language changed: {choice:?}", {"choice", log::Value::name(settings::debug_name(static_cast<settings::UiLanguage>(choice)))});
    writer_.change([choice](settings::AppSettings& s) { s.ui_language = static_cast<settings::UiLanguage>(choice); },
                   {SaveKind::UiLanguage});
}

void Controller::on_audio_device_changed(int index) {
    // The index refers to the devices listed at start-up; a negative or too-large index, such as
    // -1, is ignored. Both the index and the device's id are saved.
    if (index < 0 || static_cast<size_t>(index) >= parts_.devices.size()) return;
    const auto& device = parts_.devices[static_cast<size_t>(index)];
    writer_.change(
        [&](settings::AppSettings& s) {
            s.selected_device_index = static_cast<uint64_t>(index);
            s.selected_device_id = device.id;
        },
        {SaveKind::AudioDevice});
    ZYQ_INFO(kAppTarget, "Audio device changed: {device_name} (index {idx})", {"device_name", device.name},
             {"idx", index});
}

// The saver handles the value, and shutdown's silence_.finish ends it.
void Controller::on_silence_timeout_changed(int value_ms) { silence_.changed(value_ms); }

// ---- Navigation, templates, update ----

void Controller::on_navigate(const std::string& page) {
    if (!window_.alive()) return;
    ZYQ_DEBUG(kAppTarget, "Navigate: {page}", {"page", page});
}

void Controller::on_add_template(const std::string& shortcut, const std::string& expansion) {
    ZYQ_INFO(kAppTarget, "Add template: {shortcut} -> {expansion}", {"shortcut", shortcut}, {"expansion", expansion});
}

void Controller::on_remove_template(int index) {
    ZYQ_INFO(kAppTarget, "Remove template: index {idx}", {"idx", index});
}

void Controller::on_toggle_template(int index) {
    ZYQ_INFO(kAppTarget, "Toggle template: index {idx}", {"idx", index});
}

void Controller::on_update_download() {
    if (!window_.alive()) return;
    const std::string url = window_.get_text(Prop::update_download_url);
    if (url.empty()) {
        ZYQ_WARN(kAppTarget, "Update download URL is empty");
        return;
    }
    // What may be opened is left to open_update_page; without one, the click does nothing.
    if (parts_.open_update_page) parts_.open_update_page(url);
}

// ---- Shut-down ----

void Controller::shutdown() {
    if (shut_down_) return;
    // Also stops poll, which checks this flag first.
    shut_down_ = true;
    *alive_ = false;
    // Dropping the controller's owner expires the weak copies held by dark-mode queries still
    // pending.
    alive_.reset();

    // The combinations go first, before anything below that may wait: a program started
    // meanwhile must be able to take them.
    parts_.hotkeys.reset();
    if (parts_.hotkey_registrations) {
        // Stops and joins the hotkey listener, then releases the combinations.
        parts_.hotkey_registrations.reset();
        ZYQ_DEBUG(kAppTarget, "Global hotkeys released");
    }

    // A theme chosen since the last tick is saved like any other change.
    if (window_.alive()) save_theme_if_changed();

    // A running recording ends; the worker ends once its command queue closes.
    parts_.control.write(control::Stop{});
    // Stop is written before the command sender is dropped, so a session still recording ends too,
    // and the worker can then end.
    parts_.commands.reset();
    if (parts_.recording_worker_done) {
        // The worker waits for the typer, and a paste in progress needs the UI thread for the
        // clipboard: keep serving it until the worker is through.
        while (!parts_.recording_worker_done->load()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    if (parts_.recording_worker.joinable()) parts_.recording_worker.join();

    // Pending settings reach the file before the process ends.
    silence_.finish();
    writer_.flush();

    // A sign-in attempt still waiting for the browser ends here; the action threads, the
    // background refresh and the auth task are joined.
    if (parts_.sign_in) {
        // Stopping comes before the reset, so the sign-in threads are ended while the object they
        // use still exists.
        parts_.sign_in->stop();
        parts_.sign_in.reset();
    }
    parts_.update_check.reset();

    parts_.ui_sender.reset();
    parts_.tray_commands.reset();
    parts_.tray.reset();
}

}  // namespace zyq::app
