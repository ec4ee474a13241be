#include "app/build_app.h"

#include <thread>

#include "window/desktop_dark.h"
#include "app/language_fetch.h"
#include "recording/recording_worker.h"
#include "app/sign_in_notices.h"
#include "window/theme.h"
#include "window/translations.h"
#include "concurrency/channel.h"
#include "config/config.h"
#include "logging/log.h"
#include "platform/file_io.h"
#include "services/auth/login_request.h"
#include "services/auth_manager/auth_threads.h"
#include "services/token_storage/token_storage.h"
#include "services/typer/clipboard.h"
#include "services/update/update_check.h"
#include "settings/settings_file.h"
#include "utf8.h"
#include "version.h"

namespace zyq::app {

namespace {

constexpr int kUiPollMs = 50;
constexpr const char* kI18nTarget = "zyq_desk_v2::i18n";

// Microphones, and the initial choice under the settings' write lock.
void wire_devices(WindowPort& port, SettingsRecord& settings, ControllerParts& parts, bool english,
                  audio::DeviceList listed) {
    parts.devices = std::move(listed.devices);
    const auto& devices = parts.devices;
    // Device names come from the system's sound configuration: shown without control characters.
    std::vector<std::string> names;
    for (const auto& d : devices) names.push_back(strip_control_characters(d.name));
    port.set_list(TextList::audio_devices, names);
    const bool has_mic = !(devices.size() == 1 && devices[0].id == "none");
    port.set(Prop::has_microphone, has_mic);
    if (!has_mic) ZYQ_WARN(kAppTarget, "No audio input devices found");

    auto default_index = [&] {
        for (size_t i = 0; i < devices.size(); ++i)
            if (devices[i].is_default) return i;
        return size_t{0};
    };
    size_t index = 0;
    settings.write([&](settings::AppSettings& s) {
        if (!s.selected_device_id) {
            index = default_index();
            return;
        }
        for (size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].id == *s.selected_device_id) {
                index = i;
                s.selected_device_index = i;
                return;
            }
        }
        index = default_index();
        // Missing from a list that is not whole, it may be there all the same: the choice stays
        // for the next save of any setting to keep.
        if (!listed.complete) return;
        ZYQ_WARN(kAppTarget, "Saved audio device not found, resetting to default: {saved_id}",
                 {"saved_id", *s.selected_device_id});
        s.selected_device_id.reset();
        s.selected_device_index.reset();
    });
    port.set(Prop::selected_device_index, static_cast<int>(index));
    ZYQ_INFO(kAppTarget, "Audio device initialized: {device_name} (index {initial_index})",
             {"device_name", devices[index].name}, {"initial_index", static_cast<unsigned long long>(index)});

    port.set(Prop::is_logged_in, false);
    port.set(Prop::is_recording, false);
    port.set(Prop::last_text, std::string());
    port.set(Prop::status_text,
             std::string(has_mic ? (english ? "Ready" : "Готово")
                                 : (english ? "No microphone found. Check your connection."
                                            : "Микрофон не найден. Проверьте подключение.")));
    port.set(Prop::app_version, std::string(kProgramVersion));
}

// The global hotkeys; nothing when they are off or cannot be registered.
void wire_hotkeys(ControllerParts& parts) {
    const auto& cfg = config::get_config().hotkey;
    if (!cfg.enabled) {
        ZYQ_INFO(kAppTarget, "Global hotkey disabled by configuration");
        return;
    }
    auto service = hotkey::register_hotkeys(cfg);
    if (!service) {
        ZYQ_WARN(kAppTarget, "Failed to initialize global hotkey: {e}", {"e", service.error().message()});
        return;
    }
    auto [tx, rx] = channel<hotkey::HotkeyPress>();
    // The service owns the listener: the controller's shut-down stops and joins it.
    service->listen(std::move(tx));
    ZYQ_INFO(kAppTarget, "Global hotkey service started: {modifiers:?}+{key}",
             {"modifiers", log::Value::name(hotkey::debug_list(cfg.modifiers))}, {"key", cfg.key});
    parts.hotkeys = std::move(rx);
    parts.hotkey_registrations = std::make_shared<hotkey::HotkeyService>(std::move(*service));
}

void wire_tray(ControllerParts& parts, bool english) {
    auto tray = tray::create_tray(english);
    if (!tray) {
        ZYQ_WARN(kAppTarget, "Failed to initialize system tray: {e}", {"e", tray.error().message()});
        return;
    }
    ZYQ_INFO(kAppTarget, "System tray initialized");
    std::shared_ptr<tray::TrayService> service = std::move(*tray);
    parts.tray_commands = std::move(service->commands());
    parts.set_tray_recording = [raw = service.get()](bool recording) { tray::set_tray_recording(*raw, recording); };
    parts.tray = service;
}

// Saved language choices, then the recognition-language list, which the UI thread waits for.
void wire_languages(WindowPort& port, const settings::AppSettings& s, ControllerParts& parts, std::stop_token stop) {
    // Codes as the file holds them: a chip draws its code as plain text and hands back that very
    // code, so the selected one is found among the recent ones after a restart.
    const std::string& code = s.selected_language;
    port.set(Prop::selected_language, code);
    port.set(Prop::ui_language, static_cast<int>(s.ui_language));
    port.set(Prop::silence_timeout_ms, static_cast<int>(s.silence_timeout_ms));
    port.set(Prop::show_recognition_notifications, s.show_recognition_notifications);
    port.set(Prop::auto_stop_enabled, s.auto_stop_config.enabled);
    port.set_list(TextList::recent_languages, s.recent_languages);
    parts.languages = wire_language_list(port, code, std::move(stop));
}

void install_handlers(AppWindow& w, Controller* c) {
    auto text = [](void (Controller::*m)(const std::string&), Controller* c) {
        return [c, m](const QString& s) { (c->*m)(s.toStdString()); };
    };
    w.on_toggle_recording([c] { c->on_toggle_recording(); });
    w.on_login_clicked([c] { c->on_login_clicked(); });
    w.on_copy_text([c] { c->on_copy_text(); });
    w.on_warning_stop([c] { c->on_warning_stop(); });
    w.on_warning_continue([c] { c->on_warning_continue(); });
    w.on_dismiss_warning([c] { c->on_dismiss_warning(); });
    w.on_login_cancelled([c] { c->on_login_cancelled(); });
    w.on_open_browser_manually([c] { c->on_open_browser_manually(); });
    w.on_copy_login_url([c] { c->on_copy_login_url(); });
    w.on_logout_clicked([c] { c->on_logout_clicked(); });
    w.on_settings_changed([c] { c->on_settings_changed(); });
    w.on_update_download([c] { c->on_update_download(); });
    // The callback shares its name with the property's change signal: pick the one with the choice.
    QObject::connect(&w, qOverload<int>(&AppWindow::ui_language_changed), &w,
                     [c](int v) { c->on_ui_language_changed(v); });
    w.on_audio_device_changed([c](int v) { c->on_audio_device_changed(v); });
    w.on_silence_timeout_changed([c](int v) { c->on_silence_timeout_changed(v); });
    w.on_language_combo_selected([c](int v) { c->on_language_combo_selected(v); });
    w.on_remove_template([c](int v) { c->on_remove_template(v); });
    w.on_toggle_template([c](int v) { c->on_toggle_template(v); });
    w.on_language_search_changed(text(&Controller::on_language_search, c));
    w.on_language_selected(text(&Controller::on_language_selected, c));
    w.on_navigate(text(&Controller::on_navigate, c));
    w.on_add_template([c](const QString& a, const QString& b) { c->on_add_template(a.toStdString(), b.toStdString()); });
}

}  // namespace

UiTimer::~UiTimer() { stop(); }

void UiTimer::stop() {
    if (timer) timer->stop();
    if (controller) controller->shutdown();
}

Result<std::unique_ptr<UiTimer>> wire_up_app(AppWindow& window, SettingsRecord settings, bool english,
                                             std::optional<audio::DeviceList> devices,
                                             std::stop_token stop) {
    const auto& cfg = config::get_config();
    const auto lang = english ? i18n::ResolvedUiLanguage::English : i18n::ResolvedUiLanguage::Russian;
    auto run = std::make_unique<UiTimer>();
    run->port = std::make_unique<AppWindowPort>(window);
    WindowPort& port = *run->port;

    ControllerParts parts;
    parts.english = english;
    parts.settings = settings;
    // The device step's capture object lives until the wiring is done; its release logs
    // "Audio capture stopped" as the wiring's last line.
    audio::AudioCapture capture;
    if (!devices) devices = capture.list_devices();
    wire_devices(port, settings, parts, english, std::move(*devices));

    // Theme: the desktop's preference, then the saved choice. A prompt portal answer is
    // applied here, so the first frame already has the desktop's scheme; a later one is
    // applied when it comes.
    const auto saved = settings.snapshot();
    QPointer<AppWindow> weak(&window);
    query_desktop_dark_waiting(
        &window,
        [weak](bool dark) {
            if (!weak) return;
            weak->theme().set_desktop_prefers_dark(dark);
            ZYQ_DEBUG(kAppTarget, "System dark mode detected: {system_is_dark}", {"system_is_dark", dark});
        },
        kFirstAnswerWaitMs);
    parts.query_dark = [weak](std::function<void(bool)> answer) {
        if (weak) query_desktop_dark(weak.data(), std::move(answer));
    };
    window.theme().set_theme_choice(static_cast<int>(saved.theme));
    ZYQ_INFO(kAppTarget, "Theme initialized: {theme:?}", {"theme", log::Value::name(settings::debug_name(saved.theme))});

    auto [utx, urx] = ui_message_channel();
    parts.ui_sender = utx;
    parts.ui = std::move(urx);

    // The sign-in service, then its task: the stored sign-in's restore runs on its thread
    // while the rest is wired.
    auto auth = auth_manager::create_auth_manager(cfg.environment, auth::new_http_client(cfg));
    if (!auth) return std::move(auth).error().context("Failed to create AuthManager").with_kind(ErrorKind::WiringFailed);
    auto sign_in = std::make_unique<auth_manager::AuthThreads>(auth->manager, lang);
    sign_in->start_auth_task(sign_in_notice_sink(utx), std::move(auth->events));
    parts.sign_in = std::move(sign_in);

    parts.update_check = std::make_shared<update::UpdateCheckThread>([ui = utx](const update::VersionInfo& v) mutable {
        send_ui_message(ui, msg::UpdateAvailable{v.version, v.download_url});
    });
    parts.open_update_page = [configured = cfg.update.download_url](const std::string& url) {
        update::open_download_page(url, configured);
    };
    parts.open_browser = auth::launch_browser;

    auto [ctx, crx] = recording_command_channel();
    parts.commands = std::move(ctx);
    WorkerOptions options;
    auto clipboard = typer::create_qt_clipboard();
    if (clipboard) {
        options.start_typer = typer_starter(*clipboard);
    } else {
        ZYQ_WARN(kAppTarget, "Clipboard unavailable, recognised text will not be typed: {e}",
                 {"e", clipboard.error().message()});
        options.start_typer = [](Receiver<typer::TyperJob> jobs, std::shared_ptr<typer::PastePace> pace) {
            return std::jthread([jobs = std::move(jobs), pace = std::move(pace)]() mutable {
                while (jobs.recv()) pace->skipped();
            });
        };
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    parts.recording_worker_done = done;
    parts.recording_worker = std::thread([=, tokens = auth->manager->tokens().shared(), control = parts.control,
                                          active = parts.recording_active, options = std::move(options),
                                          commands = std::move(crx)]() mutable {
        recording_worker(std::move(commands), utx, tokens, settings, control, active, english, std::move(options));
        *done = true;
    });

    wire_hotkeys(parts);
    wire_tray(parts, english);

    // The settings as they are now: the device choice above may have changed the record.
    wire_languages(port, settings.snapshot(), parts, std::move(stop));

    run->controller = std::make_unique<Controller>(port, std::move(parts));
    Controller* c = run->controller.get();
    install_handlers(window, c);
    run->timer = std::make_unique<QTimer>();
    run->timer->setInterval(kUiPollMs);
    QObject::connect(run->timer.get(), &QTimer::timeout, [c] { c->poll(); });
    // Its first tick comes once the event loop runs.
    run->timer->start();
    return run;
}

Result<BuiltApp> build_app(bool english, audio::DeviceListing& devices, std::stop_token stop,
                           const std::function<void()>& graphics_loaded) {
    const auto& cfg = config::get_config();
    auto path = settings::settings_path(cfg.environment);
    if (!path) return std::move(path).error();
    // An earlier run that ended in the middle of a save left its temporary file behind: the
    // settings file's beside the file a link in its place names, the token file's beside it.
    platform::remove_leftover_temp_files(path->parent_path(), {path->filename().string()}, platform::Links::Follow);
    platform::remove_leftover_temp_files(path->parent_path(), {token_storage::kTokenFileName});
    auto loaded = settings::load_settings(*path);
    if (!loaded) return std::move(loaded).error();
    SettingsRecord shared(std::move(*loaded));

    auto window = AppWindow::create(graphics_loaded);
    if (!window) return std::move(window).error();

    const QString code = english ? QStringLiteral("en") : QStringLiteral("ru");
    ZYQ_INFO(kI18nTarget, "Initializing UI translations: {language_code}", {"language_code", code.toStdString()});
    if (auto r = select_translation(code); !r)
        ZYQ_WARN(kI18nTarget, "Failed to select translation: {language_code}, {error}",
                 {"language_code", code.toStdString()}, {"error", r.error().message()});

    // Nothing between here and the wiring's first step is observable: the list is taken here.
    auto timer = wire_up_app(**window, shared, english, devices.take(), std::move(stop));
    if (!timer) return std::move(timer).error();
    return BuiltApp{std::move(*window), std::move(shared), std::move(*timer)};
}

}  // namespace zyq::app
