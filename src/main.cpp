// Process entry: configuration, logging, settings, interface language, then the window.

#include <cstdio>
#include <memory>

#include "window/application.h"
#include "app/build_app.h"
#include "config/config.h"
#include "error.h"
#include "i18n/ui_language.h"
#include "log_export/log_export.h"
#include "services/audio/audio_capture.h"
#include "logging/log.h"
#include "logging/pipeline.h"
#include "net/curl_library.h"
#include "process/run.h"
#include "settings/settings_file.h"

namespace {

constexpr const char* kTarget = "zyq_desk_v2";

zyq::Result<void> run_app(std::unique_ptr<zyq::log::LogExportHandle>& export_handle,
                          zyq::app::TerminationSignals& termination, zyq::audio::DeviceListing& devices,
                          zyq::net::CurlPreload& curl) {
    using namespace zyq;

    if (!config::global_config_loaded()) {
        auto loaded = config::load_config();
        if (!loaded) return std::move(loaded).error();
        config::set_global_config(std::move(*loaded));
    }

    const auto& cfg = config::get_config();
    export_handle = log::init_logging({cfg.logging.seq_url, cfg.logging.seq_api_key});
    // From here on every failure first shuts the log export down (done by main).

    ZYQ_INFO(kTarget, "Starting Zyq Desk v2");
    ZYQ_INFO(kTarget, "Configuration loaded: {environment:?}, {api_base_url}",
             {"environment", log::Value::name(config::debug_name(cfg.environment))},
             {"api_base_url", cfg.api.base_url});

    i18n::ResolvedUiLanguage language;
    {
        auto path = settings::settings_path(cfg.environment);
        if (!path) return std::move(path).error();
        auto loaded = settings::load_settings(*path);
        if (!loaded) return std::move(loaded).error();
        auto setting = loaded->ui_language;
        language = i18n::resolve_ui_language(setting);
        ZYQ_INFO(kTarget, "UI language resolved: {language:?}",
                 {"language", log::Value::name(i18n::debug_name(language))},
                 {"setting", log::Value::name(settings::debug_name(setting))});
    }

    // A signal that came meanwhile ends the run here, as a close would after the show.
    if (!termination.received()) {
        auto built = app::build_app(language == i18n::ResolvedUiLanguage::English, devices, termination.stop_token(),
                                    [&curl] { curl.start(); });
        if (!built) return std::move(built).error();

        Result<void> ui;
        if (!termination.received()) ui = built->window->show();
        if (ui && !termination.received()) ui = built->window->run();
        if (ui) ui = built->window->hide();
        // The workers end while the window object still exists: it holds the last theme
        // choice and serves the clipboard of a paste in progress.
        built->ui_timer->stop();

        built->window.reset();
        built->settings = app::SettingsRecord();
        built->ui_timer.reset();
        if (!ui) return std::move(ui).error();
    }

    ZYQ_INFO(kTarget, "Zyq Desk v2 shutting down");
    return {};
}

}  // namespace

int main() {
    // Standard input, output or error closed at the start: on /dev/null before anything else,
    // or the termination signals' pipe would take their numbers and the first console line
    // would be taken as a signal.
    zyq::process::open_standard_descriptors();
    // A console whose reader has gone (`zyq 2>&1 | head`, a tee ended by Ctrl+C) fails the write
    // of a log line, which is dropped, instead of ending the process: the run goes on through its
    // shut-down and the log export's flush. Before any thread starts.
    zyq::process::ignore_broken_pipes();
    // Before anything that takes time: a signal at any moment of the start-up ends the run
    // with the shut-down's log line and flush.
    zyq::app::TerminationSignals termination;
    // Probing every capture device takes a good part of the start-up: it runs beside the
    // application's and the window's construction, and the wiring takes the list at its step.
    // A device that never opens holds it for the open limit at most, a signal not even that.
    zyq::audio::DeviceListing devices(termination.stop_token());
    // Loading libcurl, likewise, from when the GL driver is loaded until the language list's
    // request during the wiring waits for it.
    zyq::net::CurlPreload curl;
    zyq::log::connect_qt_messages();
    auto application = zyq::app::make_application();
    termination.route_to_event_loop();
    std::unique_ptr<zyq::log::LogExportHandle> export_handle;
    auto result = run_app(export_handle, termination, devices, curl);
    zyq::log::shutdown_logging(std::move(export_handle));
    if (!result) {
        std::fputs(result.error().report().c_str(), stderr);
        return result.error().kind() == zyq::ErrorKind::WiringFailed ? zyq::app::kWiringFailureStatus : 1;
    }
    return 0;
}
