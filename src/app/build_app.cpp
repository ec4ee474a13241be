#include "app/build_app.h"

#include "config/config.h"
#include "settings/settings_file.h"

namespace zyq::app {

namespace {
constexpr int kUiPollMs = 50;
}

Result<BuiltApp> build_app(bool english) {
    (void)english;
    const auto& cfg = config::get_config();
    auto path = settings::settings_path(cfg.environment);
    if (!path) return std::move(path).error();
    auto loaded = settings::load_settings(*path);
    if (!loaded) return std::move(loaded).error();

    auto window = AppWindow::create();
    if (!window) return std::move(window).error();

    BuiltApp built{std::move(*window), SettingsRecord(std::move(*loaded)), std::make_unique<QTimer>()};
    built.ui_timer->setInterval(kUiPollMs);
    built.ui_timer->start();
    return built;
}

}  // namespace zyq::app
