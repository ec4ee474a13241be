// The tray as a desktop's tray host sees it: a StatusNotifierItem on a private session bus,
// its dbusmenu read with GetLayout and clicked with Event, its tooltip and icon pixels.
#include <gmock/gmock.h>

#include <QProcess>

#include "services/tray/tray.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/sni_host.h"

using namespace zyq;
using namespace zyq::tray;
using zyq::testing::end_with_test;
using zyq::testing::LogCapture;
using zyq::testing::SniHost;
using zyq::testing::spin_until;

namespace {

// Each test runs its own dbus-daemon, points Qt's session-bus variable at it, and lets SniHost act
// as the desktop's watcher and tray host.
class TraySni : public ::testing::Test {
protected:
    void SetUp() override {
        end_with_test(bus_);
        bus_.setProgram("dbus-daemon");
        // --nofork keeps the daemon as this QProcess's child so kill ends it, and
        // --print-address=1 writes the bus address to stdout, which is read as the first line.
        bus_.setArguments({"--session", "--nofork", "--nopidfile", "--print-address=1"});
        bus_.start();
        ASSERT_TRUE(bus_.waitForStarted(5000));
        ASSERT_TRUE(bus_.waitForReadyRead(5000));
        const QByteArray address = bus_.readLine().trimmed();
        ASSERT_FALSE(address.isEmpty());
        // Before anything of Qt's reaches for the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        host_ = std::make_unique<SniHost>(QString(address));
        ASSERT_TRUE(host_->ok());
        log_.clear();
    }

    // Tray and host are destroyed first, while their bus is still running, and only then is the
    // daemon killed.
    void TearDown() override {
        tray_.reset();
        host_.reset();
        bus_.kill();
        bus_.waitForFinished(5000);
    }

    // Creates the tray and waits until the watcher has heard of its item.
    void make_tray(bool english) {
        auto made = create_tray(english);
        ASSERT_TRUE(made.ok()) << made.error().full();
        tray_ = std::move(*made);
        ASSERT_FALSE(host_->wait_for_item().isEmpty()) << "no StatusNotifierItem registered";
    }

    // A missing label records a failure but still returns the negative id, so the test goes on.
    int id_of(const QString& label) {
        const int id = host_->id_of(label);
        if (id < 0) ADD_FAILURE() << "no entry " << label.toStdString();
        return id;
    }
    void click(int id) { host_->click(id); }

    // Takes every pending command without blocking; try_recv yields nothing once the queue is
    // empty.
    std::vector<TrayCommand> drain() {
        std::vector<TrayCommand> out;
        while (auto c = tray_->commands().try_recv()) out.push_back(*c);
        return out;
    }

    QProcess bus_;
    std::unique_ptr<SniHost> host_;
    std::unique_ptr<TrayService> tray_;
    LogCapture& log_ = LogCapture::install();
};

}  // namespace

// Four entries, all enabled, none with a shortcut property: "Ctrl+F11" appears only as text in the
// label.
TEST_F(TraySni, EnglishMenuIconAndActivations) {
    make_tray(true);
    EXPECT_EQ(log_.count("System tray initialized"), 1u);

    const auto entries = host_->menu();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(host_->labels(), (QStringList{"Toggle Recording (Ctrl+F11)", "Show Window", "Settings", "Quit"}));
    for (const auto& e : entries) {
        EXPECT_TRUE(e.enabled) << e.label.toStdString();
        EXPECT_FALSE(e.has_shortcut) << e.label.toStdString();
    }
    EXPECT_EQ(host_->tooltip_title(), "ZYQ - Voice to Text");

    EXPECT_EQ(host_->icon_rgba(), make_tray_icon(false).rgba);
    // The icon changes after the call returns, so the host's pixels are polled until they match.
    set_tray_recording(*tray_, true);
    EXPECT_TRUE(spin_until([&] { return host_->icon_rgba() == make_tray_icon(true).rgba; })) << "recording image";
    set_tray_recording(*tray_, false);
    EXPECT_TRUE(spin_until([&] { return host_->icon_rgba() == make_tray_icon(false).rgba; })) << "idle image";

    // Two clicks in quick succession arrive as two commands, in order; an unknown entry sends nothing.
    const int show = id_of("Show Window"), quit = id_of("Quit"), toggle = id_of("Toggle Recording (Ctrl+F11)");
    click(show);
    // An id with no entry, sent between two real clicks, adds no command and does not disturb
    // their order.
    click(99999);
    click(quit);
    std::vector<TrayCommand> got;
    ASSERT_TRUE(spin_until([&] {
        for (auto c : drain()) got.push_back(c);
        return got.size() >= 2;
    }));
    click(toggle);
    ASSERT_TRUE(spin_until([&] {
        for (auto c : drain()) got.push_back(c);
        return got.size() >= 3;
    }));
    EXPECT_EQ(got, (std::vector<TrayCommand>{TrayCommand::ShowWindow, TrayCommand::Quit, TrayCommand::ToggleRecording}));

    // Once the UI side's queue is gone, the next activation stops the forwarding.
    { auto gone = std::move(tray_->commands()); }
    // Once the command queue has been moved out and destroyed, the next click logs the stop line;
    // the clicks after it, given a 300 wait, must not log it again.
    click(show);
    ASSERT_TRUE(spin_until([&] { return log_.count("Tray event receiver dropped, stopping") == 1; }));
    click(show);
    click(quit);
    spin_until([] { return false; }, 300);
    EXPECT_EQ(log_.count("Tray event receiver dropped, stopping"), 1u);
}

TEST_F(TraySni, RussianMenuAndTooltip) {
    make_tray(false);
    // The Russian tooltip uses an em dash, and its Settings entry sends OpenSettings.
    EXPECT_EQ(host_->labels(), (QStringList{"Вкл/Выкл запись (Ctrl+F11)", "Показать окно", "Настройки", "Выход"}));
    EXPECT_EQ(host_->tooltip_title(), "ZYQ — Голос в текст");
    click(id_of("Настройки"));
    std::vector<TrayCommand> got;
    ASSERT_TRUE(spin_until([&] {
        got = drain();
        return !got.empty();
    }));
    EXPECT_EQ(got, (std::vector<TrayCommand>{TrayCommand::OpenSettings}));
}

