// The real program's tray as a desktop's tray host sees it: the program on a private X display
// and session bus where a StatusNotifierWatcher with a host waits for its item, a microphone fed
// with speech, the test hub on 127.0.0.1 and another program's focused text window. Clicks on
// the menu, sent the way a tray host sends them, start and stop a recording, bring a minimised
// window back (on the settings page for "Settings") and end the program; the menu speaks the
// program's interface language. The window is read over AT-SPI as a screen reader reads it.
#include <gtest/gtest.h>

#include "program_rig.h"
#include "services/tray/tray.h"
#include "support/sni_host.h"
#include "window_reader.h"

namespace zyq::testing {
namespace {

struct TrayLanguage {
    const char* name;
    const char* lang;  // the program's LANG, which decides its interface language
    QStringList menu;  // toggle, show, settings, quit
    const char* tooltip;
    QString dashboard_text;  // only the dashboard shows it
    QString settings_text;   // only the settings page shows it
};

const TrayLanguage kLanguages[] = {
    {"English", "en_US.UTF-8", {"Toggle Recording (Ctrl+F11)", "Show Window", "Settings", "Quit"},
     "ZYQ - Voice to Text", "Language:", "Audio settings"},
    {"Russian", "ru_RU.UTF-8", {"Вкл/Выкл запись (Ctrl+F11)", "Показать окно", "Настройки", "Выход"},
     "ZYQ — Голос в текст", "Язык:", "Настройки звука"},
};

// The case's name in test listings, rather than its bytes.
void PrintTo(const TrayLanguage& lang, std::ostream* out) { *out << lang.name; }

// Whether 16-bit little-endian PCM holds sound rather than silence.
bool has_sound(const std::string& pcm) {
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        const int16_t sample = int16_t(uint8_t(pcm[i]) | (uint8_t(pcm[i + 1]) << 8));
        if (sample > 1000 || sample < -1000) return true;
    }
    return false;
}

// A window manager's minimise, played by close_window on a display that has none: the
// window is unmapped until its program shows it again.
class Minimiser {
public:
    // True once the window is no longer on screen.
    bool minimise() {
        end_with_test(wm_);
        wm_.start(binary_dir() + "/close_window", {"--minimise", kProgramTitle, "60"});
        return wm_.waitForStarted(10000) &&
               wait_until([] { return find_window(kProgramTitle, std::chrono::milliseconds(0)).isEmpty(); }, 20000);
    }
    // True once the program has mapped the window again.
    bool restored() {
        return (wm_.state() == QProcess::NotRunning || wm_.waitForFinished(40000)) &&
               wm_.exitStatus() == QProcess::NormalExit && wm_.exitCode() == 0;
    }
    // How close_window ended, for a failure's message.
    std::string outcome() const {
        return "close_window --minimise: status " + std::to_string(wm_.exitCode()) + " " +
               wm_.readAllStandardError().toStdString();
    }

private:
    mutable QProcess wm_;
};

class TrayRoad : public ::testing::TestWithParam<TrayLanguage> {};

TEST_P(TrayRoad, MenuRecordsShowsTheWindowAndSettingsAndQuits) {
    const TrayLanguage& lang = GetParam();
    ProgramRig rig;
    ASSERT_TRUE(rig.ready());
    rig.set_env("LANG", lang.lang);
    rig.set_env("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    SniHost host(rig.bus_address());
    ASSERT_TRUE(host.ok());
    AccessibilityBus a11y{rig.env()};
    ASSERT_TRUE(a11y.ok()) << "no accessibility bus";
    WindowReader window{rig.env(), kProgramTitle};
    ASSERT_TRUE(rig.start_program()) << rig.err();
    ASSERT_FALSE(host.wait_for_item().isEmpty()) << "no tray item registered\n" << rig.err();
    ASSERT_TRUE(rig.start_sink());

    EXPECT_EQ(host.labels(), lang.menu);
    EXPECT_EQ(host.tooltip_title(), lang.tooltip);
    EXPECT_EQ(host.icon_rgba(), tray::make_tray_icon(false).rgba) << "idle image";

    // Waits with the event loop running: the host's calls are answered through it.
    auto logged = [&](const std::string& text) {
        return spin_until([&] {
            rig.read_stderr();
            return rig.err().find(text) != std::string::npos;
        }, 30000, 50);
    };
    auto& hub = rig.hub();
    auto first_connection = [&](const std::function<bool(const ConnectionView&)>& pred) {
        return spin_until([&] {
            const auto c = hub.connections();
            return !c.empty() && pred(c[0]);
        }, 40000, 50);
    };

    // Start: the click reaches the UI poll, the hub gets a stream with audio, the icon turns red.
    const int toggle = host.id_of(lang.menu[0]);
    ASSERT_GT(toggle, 0);
    host.click(toggle);
    ASSERT_TRUE(logged("Tray: toggle recording: false")) << rig.err();
    ASSERT_TRUE(first_connection([](const ConnectionView& c) { return c.items >= 20 && c.audio_bytes > 0; }))
        << rig.err();
    EXPECT_TRUE(spin_until([&] { return host.icon_rgba() == tray::make_tray_icon(true).rgba; }, 20000, 50))
        << "recording image";

    // Stop: the stream ends, its last text still reaches the focused window, the icon is idle again.
    host.click(toggle);
    ASSERT_TRUE(logged("Tray: toggle recording: true")) << rig.err();
    ASSERT_TRUE(first_connection([](const ConnectionView& c) { return c.completed && c.closed; })) << rig.err();
    ASSERT_TRUE(rig.wait_typed("c1 last")) << rig.typed() << rig.err();
    EXPECT_TRUE(spin_until([&] { return host.icon_rgba() == tray::make_tray_icon(false).rgba; }, 20000, 50))
        << "idle image";
    const auto connections = hub.connections();
    EXPECT_EQ(connections.size(), 1u);
    EXPECT_TRUE(has_sound(connections[0].audio)) << "the hub heard silence";

    // Each entry brings a minimised window back: "Settings" on the settings page, then "Show
    // Window" as it was, still on that page.
    ASSERT_TRUE(window.shown(lang.dashboard_text)) << window.error().toStdString();
    const std::pair<QString, std::string> clicks[] = {{lang.menu[2], "Tray: open settings"},
                                                      {lang.menu[1], "Tray: show window"}};
    Minimiser wm;
    for (const auto& [entry, log] : clicks) {
        SCOPED_TRACE(entry.toStdString());
        ASSERT_TRUE(wm.minimise()) << "the window did not go away";
        host.click(host.id_of(entry));
        ASSERT_TRUE(logged(log)) << rig.err();
        ASSERT_TRUE(wm.restored()) << wm.outcome() << "\n" << rig.err();
        EXPECT_FALSE(find_window(kProgramTitle).isEmpty());
        EXPECT_TRUE(window.shown(lang.settings_text)) << window.error().toStdString();
        EXPECT_TRUE(window.gone(lang.dashboard_text)) << window.error().toStdString();
    }

    // Quit ends the process cleanly.
    host.click(host.id_of(lang.menu[3]));
    ASSERT_TRUE(rig.program().waitForFinished(30000)) << rig.err();
    rig.read_stderr();
    EXPECT_EQ(rig.program().exitStatus(), QProcess::NormalExit) << rig.err();
    EXPECT_EQ(rig.program().exitCode(), 0) << rig.err();
    EXPECT_NE(rig.err().find("Tray: quit"), std::string::npos) << rig.err();
}

INSTANTIATE_TEST_SUITE_P(Languages, TrayRoad, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zyq::testing
