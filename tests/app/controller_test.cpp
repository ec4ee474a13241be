// The controller against a window stand-in: the UI poll, the hotkey debounce, every window
// callback and the settings file that each change leaves behind.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/controller.h"
#include "app/sign_in_notices.h"
#include "app/language_fetch.h"
#include "fake_window.h"
#include "log_capture.h"
#include "services/auth_manager/auth_threads.h"
#include "settings/settings_file.h"

namespace zyq::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeWindow;
using testing::LogCapture;

const std::vector<LanguageRow> kFallback = {{"ru-RU", "Russian (Russia)"},
                                            {"en-US", "English (US)"},
                                            {"en-GB", "English (UK)"},
                                            {"de-DE", "German (Germany)"},
                                            {"fr-FR", "French (France)"}};

std::string name_of(const ControlSignal& s) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, control::Continue>) return "Continue";
            if constexpr (std::is_same_v<T, control::Stop>) return "Stop";
            if constexpr (std::is_same_v<T, control::EndSentence>) return "EndSentence";
            if constexpr (std::is_same_v<T, control::RestartWithLanguage>) return "Restart:" + v.language;
        },
        s);
}

// What the sign-in buttons and the shut-down asked of the sign-in service.
struct SignInLog {
    std::vector<auth_manager::NoticeSink> attempts;
    std::vector<std::string> calls;
    std::function<void()> on_stop;
};

struct FakeSignIn : auth_manager::SignInActions {
    explicit FakeSignIn(SignInLog& log) : log(log) {}
    void login(auth_manager::NoticeSink attempt) override { log.attempts.push_back(std::move(attempt)); }
    void cancel_login() override { log.calls.push_back("cancel"); }
    void logout() override { log.calls.push_back("logout"); }
    void stop() override {
        log.calls.push_back("stop");
        if (log.on_stop) log.on_stop();
    }
    SignInLog& log;
};

struct Rig {
    explicit Rig(settings::AppSettings initial = {}, bool english = true, bool with_tray = true, int theme = 0) {
        LogCapture::install().clear();
        win.theme = theme;
        path = dir.path().toStdString() + "/settings.json";
        ControllerParts p;
        p.english = english;
        p.settings = SettingsRecord(initial);
        settings = p.settings;
        p.locate_settings = [this]() -> Result<std::filesystem::path> { return std::filesystem::path(path); };
        auto [utx, urx] = ui_message_channel();
        ui = utx;
        p.ui_sender = std::move(utx);
        p.ui = std::move(urx);
        auto [ctx, crx] = recording_command_channel();
        p.commands = std::move(ctx);
        commands = std::move(crx);
        control = p.control;
        control.add_watcher([this] { controls.push_back(name_of(control.read())); });
        active = p.recording_active;
        auto [htx, hrx] = channel<hotkey::HotkeyPress>();
        hotkeys = std::move(htx);
        p.hotkeys = std::move(hrx);
        if (with_tray) {
            auto [ttx, trx] = channel<tray::TrayCommand>();
            tray = std::move(ttx);
            p.tray_commands = std::move(trx);
            p.set_tray_recording = [this](bool r) { tray_images.push_back(r); };
        }
        p.query_dark = [this](std::function<void(bool)> answer) { dark_questions.push_back(std::move(answer)); };
        p.devices = {{"mic", "mic", false}, {"default", "default", true}, {"usb", "USB mic", false}};
        p.languages = kFallback;
        p.open_browser = [this](const std::string& url) -> Result<void> {
            opened.push_back(url);
            return {};
        };
        p.open_update_page = [this](const std::string& url) { opened.push_back(url); };
        p.sign_in = std::make_unique<FakeSignIn>(sign_in);
        p.update_check = update_check;
        p.hotkey_registrations = hotkey_registrations;
        p.now = [this] { return clock; };
        win.languages[LanguageList::all_languages] = kFallback;
        c = std::make_unique<Controller>(win, std::move(p));
    }

    std::vector<RecordingCommand> sent_commands() {
        std::vector<RecordingCommand> out;
        while (auto m = commands.try_recv()) out.push_back(*m);
        return out;
    }
    std::string file() {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The file as the writer leaves it once everything queued is written.
    settings::AppSettings flushed() {
        c->shutdown();
        auto r = settings::parse_settings(file());
        EXPECT_TRUE(static_cast<bool>(r)) << file();
        return r ? *r : settings::AppSettings{};
    }

    QTemporaryDir dir;
    std::string path;
    FakeWindow win;
    SettingsRecord settings;
    UiSender ui;
    CommandReceiver commands;
    ControlCell control = make_control_cell();
    std::vector<std::string> controls;
    RecordingActive active;
    Sender<hotkey::HotkeyPress> hotkeys;
    Sender<tray::TrayCommand> tray;
    std::vector<bool> tray_images;
    std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::now();
    std::vector<std::string> opened;
    SignInLog sign_in;
    std::shared_ptr<int> update_check = std::make_shared<int>(0);
    std::shared_ptr<int> hotkey_registrations = std::make_shared<int>(0);
    std::vector<std::function<void(bool)>> dark_questions;
    std::unique_ptr<Controller> c;
};

bool logged(const std::string& message) {
    for (auto& m : LogCapture::install().messages())
        if (m == message) return true;
    return false;
}

// ---- UI poll ----

TEST(ControllerPoll, EveryMessageIsAppliedInArrivalOrder) {
    Rig r;
    r.win.props[Prop::is_recording] = false;
    send_ui_message(r.ui, msg::Status{"one"});
    send_ui_message(r.ui, msg::Status{"two"});
    send_ui_message(r.ui, msg::RecognizedText{""});
    send_ui_message(r.ui, msg::RecordingState{true});
    send_ui_message(r.ui, msg::RecordingState{true});
    send_ui_message(r.ui, msg::AuthState{"Ann", true});
    send_ui_message(r.ui, msg::RecentLanguages{{"fr-FR", "ru-RU"}});
    send_ui_message(r.ui, msg::UpdateAvailable{"2027.1.1.1", "https://example.org/dl"});
    send_ui_message(r.ui, msg::ShowForgottenWarning{30});
    send_ui_message(r.ui, msg::ShowLoginModal{"http://127.0.0.1/auth", false});
    r.c->poll();
    EXPECT_EQ(r.win.s(Prop::status_text), "two");
    EXPECT_EQ(r.win.s(Prop::last_text), "");
    EXPECT_EQ(r.win.s(Prop::last_text_time).size(), 8u);
    EXPECT_TRUE(r.win.b(Prop::is_recording));
    EXPECT_EQ(r.tray_images, (std::vector<bool>{true, true}));
    EXPECT_TRUE(r.win.b(Prop::is_logged_in));
    EXPECT_EQ(r.win.s(Prop::user_name), "Ann");
    EXPECT_EQ(r.win.lists[TextList::recent_languages], (std::vector<std::string>{"fr-FR", "ru-RU"}));
    EXPECT_TRUE(r.win.b(Prop::update_available));
    EXPECT_EQ(r.win.s(Prop::update_version), "2027.1.1.1");
    EXPECT_EQ(r.win.s(Prop::update_download_url), "https://example.org/dl");
    EXPECT_EQ(r.win.i(Prop::warning_countdown), 30);
    EXPECT_TRUE(r.win.b(Prop::show_forgotten_warning));
    EXPECT_EQ(r.win.i(Prop::login_state), 2);
    EXPECT_EQ(r.win.s(Prop::login_url), "http://127.0.0.1/auth");
    EXPECT_TRUE(logged("Show forgotten recording warning: 30s"));

    send_ui_message(r.ui, msg::HideLoginModal{});
    send_ui_message(r.ui, msg::HideForgottenWarning{});
    send_ui_message(r.ui, msg::RecentLanguages{{"fr-FR", "ru-RU"}});
    r.c->poll();
    EXPECT_EQ(r.win.i(Prop::login_state), 0);
    EXPECT_EQ(r.win.s(Prop::login_url), "");
    EXPECT_FALSE(r.win.b(Prop::show_forgotten_warning));
    EXPECT_EQ(r.win.list_sets[TextList::recent_languages], 2);  // replaced even when equal
}

// A drain's recognised texts reach the window as its newest one, once: the window lays out each
// text it is given whole, and a hub's flood of long texts held the UI thread for minutes. The
// other messages keep their order around them.
TEST(ControllerPoll, OneDrainShowsItsNewestRecognisedTextOnce) {
    Rig r;
    send_ui_message(r.ui, msg::RecognizedText{"first"});
    send_ui_message(r.ui, msg::Status{"one"});
    send_ui_message(r.ui, msg::RecognizedText{"second"});
    send_ui_message(r.ui, msg::RecordingState{true});
    send_ui_message(r.ui, msg::RecognizedText{"third"});
    send_ui_message(r.ui, msg::Status{"two"});
    r.c->poll();
    std::vector<std::pair<Prop, std::string>> texts;
    for (const auto& [p, v] : r.win.writes)
        if (p == Prop::last_text || p == Prop::status_text) texts.emplace_back(p, std::get<std::string>(v));
    EXPECT_EQ(texts, (std::vector<std::pair<Prop, std::string>>{
                         {Prop::status_text, "one"}, {Prop::status_text, "two"}, {Prop::last_text, "third"}}));
    EXPECT_EQ(r.win.s(Prop::last_text_time).size(), 8u);
    EXPECT_TRUE(r.win.b(Prop::is_recording));

    // The next drain's text, even an empty one, replaces it.
    send_ui_message(r.ui, msg::RecognizedText{""});
    r.c->poll();
    EXPECT_EQ(r.win.s(Prop::last_text), "");
}

// A text that took the window 100 ms to show holds the next one back for 400 ms after it; the
// newest one then comes on the first tick after that. One held when the record button starts a
// recording goes with the text the button clears.
TEST(ControllerPoll, ASlowTextHoldsTheNextBackFourTimesAsLong) {
    using namespace std::chrono_literals;
    Rig r;
    r.win.on_set = [&](Prop p) {
        if (p == Prop::last_text) r.clock += 100ms;
    };
    struct Step {
        std::vector<std::string> sent;
        std::chrono::milliseconds later;
        std::string shown;
    };
    const std::vector<Step> steps = {
        {{"a"}, 0ms, "a"},
        {{"b", "c"}, 0ms, "a"},
        {{}, 399ms, "a"},
        {{}, 1ms, "c"},
        {{"d"}, 100ms, "c"},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        for (const auto& t : steps[i].sent) send_ui_message(r.ui, msg::RecognizedText{t});
        r.clock += steps[i].later;
        r.c->poll();
        EXPECT_EQ(r.win.s(Prop::last_text), steps[i].shown) << "step " << i;
    }
    r.c->on_toggle_recording();
    r.clock += 1s;
    r.c->poll();
    EXPECT_EQ(r.win.s(Prop::last_text), "");
}

// The worker's report of a stopped recording hides a warning still shown, as the hide message
// does, with its log line; the record button's stop leaves that to the report.
TEST(ControllerPoll, AStoppedRecordingHidesTheForgottenWarningThroughItsMessage) {
    struct Case {
        const char* what;
        bool warning;
        bool by_button;
    };
    for (const Case c : {Case{"worker stops", true, false}, Case{"button stops", true, true},
                         Case{"no warning", false, false}}) {
        SCOPED_TRACE(c.what);
        Rig r({}, true, /*with_tray=*/false);
        send_ui_message(r.ui, msg::RecordingState{true});
        if (c.warning) send_ui_message(r.ui, msg::ShowForgottenWarning{30});
        r.c->poll();
        ASSERT_EQ(r.win.b(Prop::show_forgotten_warning), c.warning);
        if (c.by_button) {
            r.c->on_toggle_recording();
            EXPECT_FALSE(r.win.b(Prop::is_recording));
            EXPECT_TRUE(r.win.b(Prop::show_forgotten_warning));
            EXPECT_FALSE(logged("Hide forgotten recording warning"));
        }
        send_ui_message(r.ui, msg::RecordingState{false});
        r.c->poll();
        EXPECT_FALSE(r.win.b(Prop::show_forgotten_warning));
        EXPECT_FALSE(r.win.b(Prop::is_recording));
        EXPECT_EQ(LogCapture::install().count("Hide forgotten recording warning"), c.warning ? 1u : 0u);
    }
}

TEST(ControllerPoll, NothingIsDrainedWhileTheWindowIsGone) {
    Rig r;
    r.win.is_alive = false;
    send_ui_message(r.ui, msg::Status{"later"});
    r.c->poll();
    EXPECT_EQ(r.win.s(Prop::status_text), "Ready");
    r.win.is_alive = true;
    r.c->poll();
    EXPECT_EQ(r.win.s(Prop::status_text), "later");
}

TEST(ControllerPoll, TrayCommandsAfterMessagesAndQuitStillHandlesTheRestOfTheTick) {
    Rig r;
    send_ui_message(r.ui, msg::Status{"worker"});
    r.tray.send(tray::TrayCommand::OpenSettings);
    r.tray.send(tray::TrayCommand::ToggleRecording);
    r.tray.send(tray::TrayCommand::Quit);
    r.tray.send(tray::TrayCommand::ShowWindow);
    r.hotkeys.send({hotkey::HotkeyEvent::ToggleRecording, r.clock});
    r.c->poll();
    EXPECT_EQ(r.win.s(Prop::status_text), "worker");
    EXPECT_EQ(r.win.s(Prop::current_page), "settings");
    EXPECT_EQ(r.win.ops, (std::vector<std::string>{"show", "hide", "quit", "show"}));
    // Tray toggle and hotkey toggle both go by the worker's flag (still false): two starts.
    EXPECT_EQ(r.sent_commands(), (std::vector<RecordingCommand>{RecordingCommand::Start, RecordingCommand::Start}));
    EXPECT_EQ(r.controls, (std::vector<std::string>{"Continue", "Continue"}));
    EXPECT_FALSE(r.win.b(Prop::is_recording));  // the window waits for the worker
}

TEST(ControllerPoll, TrayToggleStopsWhenTheWorkerRecords) {
    Rig r;
    r.active->store(true);
    r.tray.send(tray::TrayCommand::ToggleRecording);
    r.c->poll();
    EXPECT_EQ(r.controls, (std::vector<std::string>{"Stop"}));
    EXPECT_EQ(r.sent_commands(), (std::vector<RecordingCommand>{RecordingCommand::Stop}));
}

// One timestamp for both kinds; the first event is never debounced.
TEST(ControllerPoll, HotkeyDebounce) {
    using E = hotkey::HotkeyEvent;
    struct Step {
        std::chrono::milliseconds after;  // since the previous step
        E event;
        bool recording;
        std::vector<std::string> controls;  // written by this step
    };
    const std::vector<Step> steps = {
        {0ms, E::ToggleRecording, false, {"Continue"}},   // at once after start: accepted
        {200ms, E::ToggleRecording, false, {}},           // 200 ms: debounced
        {150ms, E::ToggleRecording, true, {"Stop"}},      // 350 ms after the accepted one
        {299ms, E::EndSentence, true, {}},                // debounced across kinds
        {1ms, E::EndSentence, true, {"EndSentence"}},     // 300 ms: accepted
        {310ms, E::EndSentence, false, {}},               // accepted, nothing to end
        {100ms, E::ToggleRecording, false, {}},           // debounced by that end-sentence event
    };
    Rig r({}, /*english=*/false);
    for (size_t i = 0; i < steps.size(); ++i) {
        r.clock += steps[i].after;
        r.active->store(steps[i].recording);
        r.controls.clear();
        r.hotkeys.send({steps[i].event, r.clock});
        r.c->poll();
        EXPECT_EQ(r.controls, steps[i].controls) << "step " << i;
    }
    EXPECT_EQ(r.sent_commands(), (std::vector<RecordingCommand>{RecordingCommand::Start, RecordingCommand::Stop}));
    EXPECT_EQ(r.win.s(Prop::status_text), "Переподключение...");
    EXPECT_TRUE(logged("Hotkey debounced: 200ms"));
    EXPECT_TRUE(logged("End sentence hotkey debounced: 299ms"));
}

// The first press is never debounced, whenever it was made: also one made before the controller
// was built (start-up waits for the language list after the hotkeys are registered). The next
// is measured from it.
TEST(ControllerPoll, FirstHotkeyPressIsNeverDebounced) {
    using E = hotkey::HotkeyEvent;
    for (auto before : {0ms, 800ms, 2000ms, 60000ms}) {
        SCOPED_TRACE(before.count());
        LogCapture::install().clear();
        Rig r;
        const auto first = r.clock - before;
        r.controls.clear();
        r.hotkeys.send({E::ToggleRecording, first});
        r.hotkeys.send({E::ToggleRecording, first + 100ms});
        r.c->poll();
        EXPECT_EQ(r.controls, (std::vector<std::string>{"Continue"}));
        EXPECT_EQ(r.sent_commands(), (std::vector<RecordingCommand>{RecordingCommand::Start}));
        EXPECT_TRUE(logged("Hotkey debounced: 100ms"));
    }
}

// The debounce measures between the presses, not between the ticks that handle them: a tick
// that comes late (a loaded machine) does not swallow a press made well after the previous one.
TEST(ControllerPoll, HotkeyDebounceGoesByThePressTimes) {
    using E = hotkey::HotkeyEvent;
    Rig r;
    const auto first = r.clock;
    r.hotkeys.send({E::ToggleRecording, first});
    r.clock += 134ms;  // handled late
    r.c->poll();
    r.active->store(true);
    r.controls.clear();
    r.clock = first + 397ms;
    r.hotkeys.send({E::EndSentence, r.clock});
    r.clock += 32ms;  // 295 ms after the late tick, 397 ms after the first press
    r.c->poll();
    EXPECT_EQ(r.controls, (std::vector<std::string>{"EndSentence"}));
    // Two presses within the debounce stay one, however far apart their ticks are.
    r.controls.clear();
    r.hotkeys.send({E::EndSentence, first + 500ms});
    r.clock += 1s;
    r.c->poll();
    EXPECT_TRUE(r.controls.empty());
}

TEST(ControllerPoll, ThemeChangeIsSeenOnceAndSaved) {
    settings::AppSettings s;
    s.theme = settings::ThemePreference::Dark;
    Rig r(s, true, true, /*theme=*/2);
    r.c->poll();  // the saved theme: nothing new
    EXPECT_EQ(LogCapture::install().count("Theme changed: Dark"), 0u);
    r.win.theme = 1;
    r.c->poll();
    r.c->poll();
    EXPECT_EQ(LogCapture::install().count("Theme changed: Light"), 1u);
    EXPECT_EQ(r.flushed().theme, settings::ThemePreference::Light);
}

TEST(ControllerPoll, ThemeChosenSinceTheLastTickIsSavedAtShutDown) {
    Rig r;
    r.c->poll();
    r.win.theme = 2;  // chosen, and the window closed, before the next tick
    EXPECT_EQ(r.flushed().theme, settings::ThemePreference::Dark);
    EXPECT_EQ(LogCapture::install().count("Theme changed: Dark"), 1u);
}

TEST(ControllerPoll, DarkModeAnswerArrivesWithoutBlockingTheTick) {
    Rig r;
    auto& pending = r.dark_questions;
    for (int i = 0; i < 100; ++i) r.c->poll();
    EXPECT_TRUE(pending.empty());
    r.c->poll();  // the 101st tick asks
    ASSERT_EQ(pending.size(), 1u);
    for (int i = 0; i < 202; ++i) r.c->poll();  // no second question while one is outstanding
    EXPECT_EQ(pending.size(), 1u);
    pending[0](true);
    EXPECT_TRUE(r.win.desktop_dark);
    EXPECT_TRUE(logged("System dark mode changed: true"));
    for (int i = 0; i < 101; ++i) r.c->poll();
    ASSERT_EQ(pending.size(), 2u);
    pending[1](false);  // a failed query answers false
    EXPECT_FALSE(r.win.desktop_dark);
}

// ---- Recording control ----

TEST(ControllerRecording, ToggleStartThenStop) {
    for (bool english : {true, false}) {
        Rig r({}, english);
        r.win.props[Prop::last_text] = std::string("old");
        r.win.props[Prop::last_text_time] = std::string("10:00:00");
        r.c->on_toggle_recording();
        EXPECT_TRUE(r.win.b(Prop::is_recording));
        EXPECT_EQ(r.win.s(Prop::status_text), english ? "Connecting to server..." : "Подключение к серверу...");
        EXPECT_EQ(r.win.s(Prop::last_text), "");
        EXPECT_EQ(r.win.s(Prop::last_text_time), "10:00:00");
        r.c->on_toggle_recording();
        EXPECT_FALSE(r.win.b(Prop::is_recording));
        EXPECT_EQ(r.win.s(Prop::status_text), english ? "Stopping..." : "Останавливаем...");
        EXPECT_EQ(r.controls, (std::vector<std::string>{"Continue", "Stop"}));
        EXPECT_EQ(r.sent_commands(), (std::vector<RecordingCommand>{RecordingCommand::Start, RecordingCommand::Stop}));
    }
}

TEST(ControllerRecording, WarningButtons) {
    Rig r;
    r.win.props[Prop::show_forgotten_warning] = true;
    r.c->on_warning_stop();  // the window shows no recording: the stop goes out all the same
    EXPECT_FALSE(r.win.b(Prop::show_forgotten_warning));
    EXPECT_EQ(r.win.s(Prop::status_text), "Stopping...");
    EXPECT_EQ(r.sent_commands(), (std::vector<RecordingCommand>{RecordingCommand::Stop}));

    r.win.props[Prop::show_forgotten_warning] = true;
    r.win.props[Prop::is_recording] = true;
    r.c->on_warning_continue();
    EXPECT_FALSE(r.win.b(Prop::show_forgotten_warning));
    EXPECT_TRUE(r.win.b(Prop::is_recording));
    EXPECT_EQ(r.win.s(Prop::status_text), "Stopping...");

    r.win.props[Prop::show_forgotten_warning] = true;
    r.c->on_dismiss_warning();
    EXPECT_FALSE(r.win.b(Prop::show_forgotten_warning));
    EXPECT_EQ(r.controls, (std::vector<std::string>{"Stop", "Continue"}));
    EXPECT_TRUE(r.sent_commands().empty());
}

TEST(ControllerRecording, HandlersDoNothingOnceTheWindowIsGone) {
    Rig r;
    r.win.is_alive = false;
    r.c->on_toggle_recording();
    r.c->on_warning_stop();
    r.c->on_warning_continue();
    r.c->on_language_selected("en-US");
    r.c->on_login_clicked();
    r.c->on_copy_text();
    EXPECT_TRUE(r.controls.empty());
    EXPECT_TRUE(r.sent_commands().empty());
    EXPECT_TRUE(r.win.writes.empty());
    EXPECT_TRUE(LogCapture::install().messages().empty());
}

// ---- Recognition language ----

TEST(ControllerLanguage, Search) {
    struct Case {
        std::string query;
        std::vector<std::string> codes;
    };
    const std::vector<Case> cases = {
        {"", {"ru-RU", "en-US", "en-GB", "de-DE", "fr-FR"}},
        {"RUS", {"ru-RU"}},
        {"gb", {"en-GB"}},
        {"en", {"en-US", "en-GB", "fr-FR"}},
        {"xyz", {}},
        {" (", {"ru-RU", "en-US", "en-GB", "de-DE", "fr-FR"}},
    };
    Rig r;
    for (const auto& c : cases) {
        r.c->on_language_search(c.query);
        std::vector<std::string> codes;
        for (auto& row : r.win.languages[LanguageList::filtered_languages]) codes.push_back(row.code);
        EXPECT_EQ(codes, c.codes) << "query " << c.query;
    }
}

// The start-up's list fills the window's lists in the fetched order; the saved language picks
// the index and the name, the first language when the list lacks it.
TEST(ControllerLanguage, TheStartUpListFollowsTheSavedChoice) {
    const std::vector<language::SpeechLanguage> api = {{"uk-UA", "Українська"}, {"de-DE", "Deutsch"}, {"en-GB", "English"}};
    struct Case {
        std::string saved;
        std::vector<language::SpeechLanguage> answer;
        int index;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"de-DE", api, 1, "Deutsch"},
        {"ru-RU", api, 0, "Українська"},  // not in the answer
        {"en-GB", language::fallback_languages(), 2, "English (UK)"},
        {"de-DE", {}, 0, "before"},  // an empty list leaves the name as it was
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved + " / " + std::to_string(c.answer.size()));
        FakeWindow win;
        win.props[Prop::selected_language_name] = std::string("before");
        win.props[Prop::selected_language_index] = 7;
        bool waited = false;
        const auto rows = wire_language_list(win, c.saved, {}, [&](std::stop_token) {
            waited = true;
            return c.answer;
        });
        EXPECT_TRUE(waited);
        std::vector<LanguageRow> expected;
        std::vector<std::string> names;
        for (const auto& l : c.answer) {
            expected.push_back({l.code, l.displayName});
            names.push_back(l.displayName);
        }
        EXPECT_EQ(rows, expected);
        EXPECT_EQ(win.languages[LanguageList::all_languages], expected);
        EXPECT_EQ(win.lists[TextList::language_names], names);
        EXPECT_EQ(win.i(Prop::selected_language_index), c.index);
        EXPECT_EQ(win.s(Prop::selected_language_name), c.name);
        EXPECT_TRUE(win.languages[LanguageList::filtered_languages].empty());
    }
}

TEST(ControllerLanguage, RecentLanguages) {
    struct Case {
        std::vector<std::string> before;
        std::string code;
        std::vector<std::string> after;
    };
    const std::vector<Case> cases = {
        {{"ru-RU", "en-US", "de-DE"}, "fr-FR", {"fr-FR", "ru-RU", "en-US"}},
        {{"ru-RU", "en-US", "de-DE"}, "en-US", {"en-US", "ru-RU", "de-DE"}},
        {{"en-us", "en-US"}, "en-US", {"en-US", "en-us"}},
        {{"a", "b", "c", "d", "e"}, "b", {"b", "a", "c"}},
        {{}, "de-DE", {"de-DE"}},
    };
    for (const auto& c : cases) {
        auto list = c.before;
        update_recent_languages(list, c.code);
        EXPECT_EQ(list, c.after);
    }
}

TEST(ControllerLanguage, ChoiceShowsNameSavesAndReturnsRecentList) {
    Rig r;
    r.c->on_language_selected("fr-FR");
    EXPECT_EQ(r.win.s(Prop::selected_language), "fr-FR");
    EXPECT_EQ(r.win.s(Prop::selected_language_name), "French (France)");
    // The record is changed at once: a recording started now uses the choice.
    EXPECT_EQ(r.settings.snapshot().selected_language, "fr-FR");
    EXPECT_TRUE(r.controls.empty());  // nothing records
    r.c->poll();
    EXPECT_EQ(r.win.lists[TextList::recent_languages], (std::vector<std::string>{"fr-FR", "ru-RU", "en-US"}));

    r.c->on_language_combo_selected(3);
    EXPECT_EQ(r.win.s(Prop::selected_language_name), "German (Germany)");
    // A chip's code that the list does not know names itself.
    r.c->on_language_selected("xx-YY");
    EXPECT_EQ(r.win.s(Prop::selected_language), "xx-YY");
    EXPECT_EQ(r.win.s(Prop::selected_language_name), "xx-YY");
    r.c->on_language_combo_selected(3);
    r.c->on_language_combo_selected(-1);
    r.c->on_language_combo_selected(5);
    auto saved = r.flushed();
    EXPECT_EQ(saved.selected_language, "de-DE");
    EXPECT_EQ(saved.recent_languages, (std::vector<std::string>{"de-DE", "xx-YY", "fr-FR"}));
}

// The worker's recording-active flag alone decides, whatever the window shows.
TEST(ControllerLanguage, ChoiceRestartsARecordingTheWorkerFlags) {
    struct Case {
        bool window_recording;
        bool worker_flag;
        bool restart;
    };
    for (auto c : {Case{false, false, false}, Case{true, false, false}, Case{false, true, true},
                   Case{true, true, true}}) {
        SCOPED_TRACE(::testing::Message() << c.window_recording << c.worker_flag);
        for (bool by_index : {false, true}) {
            Rig r;
            r.win.props[Prop::is_recording] = c.window_recording;
            r.active->store(c.worker_flag);
            if (by_index) r.c->on_language_combo_selected(2);
            else r.c->on_language_selected("en-GB");
            EXPECT_EQ(r.controls, c.restart ? std::vector<std::string>{"Restart:en-GB"} : std::vector<std::string>{});
            EXPECT_EQ(logged("Recording active, sending RestartWithLanguage signal: en-GB"), c.restart);
        }
    }
}

// ---- Settings saving ----

TEST(ControllerSettings, EachChangeLeavesTheExactFile) {
    Rig r;
    settings::AppSettings expected;
    auto check = [&](const char* what) {
        r.c->poll();
        // The writer is serial; wait until it has caught up by writing again through a no-op change.
        for (int i = 0; i < 2000 && r.file() != settings::serialize_settings(expected); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(r.file(), settings::serialize_settings(expected)) << what;
    };
    r.win.props[Prop::show_recognition_notifications] = true;
    r.win.props[Prop::auto_stop_enabled] = false;
    r.c->on_settings_changed();
    expected.show_recognition_notifications = true;
    expected.auto_stop_config.enabled = false;
    check("notifications");

    r.c->on_ui_language_changed(2);
    expected.ui_language = settings::UiLanguage::English;
    check("ui language");

    r.c->on_audio_device_changed(2);
    expected.selected_device_index = 2;
    expected.selected_device_id = "usb";
    check("device");
    r.c->on_audio_device_changed(-1);
    r.c->on_audio_device_changed(3);
    check("device out of range");

    r.win.theme = 2;
    expected.theme = settings::ThemePreference::Dark;
    check("theme");
    EXPECT_TRUE(logged("Theme changed: Dark"));
    EXPECT_TRUE(logged("Audio device changed: USB mic (index 2)"));
    EXPECT_TRUE(logged("UI language changed: English"));
}

TEST(ControllerSettings, RapidChangesEndWithTheLastChoiceOnDisk) {
    Rig r;
    for (int i = 0; i < 50; ++i) {
        r.c->on_language_selected(i % 2 ? "en-US" : "de-DE");
        r.c->on_audio_device_changed(i % 3);
        r.win.theme = i % 3;
        r.c->poll();
    }
    r.c->on_language_selected("fr-FR");
    auto saved = r.flushed();
    EXPECT_EQ(saved.selected_language, "fr-FR");
    EXPECT_EQ(saved.selected_device_index, 49u % 3);
    EXPECT_EQ(saved.theme, static_cast<settings::ThemePreference>(49 % 3));
    EXPECT_EQ(saved.recent_languages, (std::vector<std::string>{"fr-FR", "en-US", "de-DE"}));
}

TEST(ControllerSettings, SilenceTimeoutIsWrittenOnceAfterTheQuietTimeAndAtExit) {
    Rig r;
    r.c->on_silence_timeout_changed(1500);
    r.c->on_silence_timeout_changed(1700);
    EXPECT_EQ(r.settings.snapshot().silence_timeout_ms, 1700u);  // the record follows at once
    for (int i = 0; i < 3000 && !logged("Saved silence timeout: 1700ms"); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(logged("Saved silence timeout: 1700ms"));
    EXPECT_EQ(settings::parse_settings(r.file())->silence_timeout_ms, 1700u);

    r.c->on_silence_timeout_changed(2500);  // then exit at once
    EXPECT_EQ(r.flushed().silence_timeout_ms, 2500u);
}

// Values that no control of the window gives: an interface-language choice outside the three
// options leaves the saved one (it would be written as "auto"), and a negative pause tolerance
// is stored as 0 rather than wrapping to 4294967295 ms.
TEST(ControllerSettings, ValuesNoControlGivesNeverReachTheFileAsGiven) {
    settings::AppSettings saved;
    saved.ui_language = settings::UiLanguage::Russian;
    Rig r(saved);
    for (int choice : {3, -1, 256}) r.c->on_ui_language_changed(choice);
    EXPECT_FALSE(LogCapture::install().mentions("UI language changed"));
    r.c->on_silence_timeout_changed(-1);
    EXPECT_EQ(r.settings.snapshot().silence_timeout_ms, 0u);
    const auto flushed = r.flushed();
    EXPECT_EQ(flushed.ui_language, settings::UiLanguage::Russian);
    EXPECT_EQ(flushed.silence_timeout_ms, 0u);
}

// A save that cannot be written is logged with the failure's outermost message alone and never
// shown in the window; the choice stays in effect and the next save that can be written
// carries it.
TEST(ControllerSettings, AFailedWriteIsOnlyLoggedAndTheNextSaveCarriesTheChange) {
    const std::pair<const char*, std::string> cases[] = {
        {"missing folder", "/missing/dir/settings.json"},
        {"a file where the folder is", "/plain/settings.json"},
        {"a folder in the file's place", "/folder"},
    };
    for (const auto& [name, bad] : cases) {
        SCOPED_TRACE(name);
        Rig r;
        std::ofstream(r.dir.path().toStdString() + "/plain") << "x";
        std::filesystem::create_directories(r.dir.path().toStdString() + "/folder/inside");
        r.win.set(Prop::status_text, std::string("Ready"));
        const std::string good = r.path;
        r.path = r.dir.path().toStdString() + bad;
        r.c->on_ui_language_changed(1);
        const std::string warning = "Failed to save UI language setting: Failed to write settings file";
        ASSERT_TRUE(LogCapture::install().wait_for(warning)) << LogCapture::install().everything();
        for (const auto& e : LogCapture::install().events())
            if (e.message == warning) {
                EXPECT_EQ(e.field("e"), "Failed to write settings file");
            }
        // Whatever the writer could have sent the window is on its queue by now.
        r.c->poll();
        EXPECT_EQ(r.win.s(Prop::status_text), "Ready");
        EXPECT_EQ(r.settings.snapshot().ui_language, settings::UiLanguage::Russian);
        r.path = good;
        r.c->on_settings_changed();
        EXPECT_EQ(r.flushed().ui_language, settings::UiLanguage::Russian);
    }
}

// The settings file's language codes reach the window as written: a chip then saves the
// code it was given, and the next list holds it once.
TEST(ControllerSettings, RecentLanguagesReachTheWindowAsWritten) {
    settings::AppSettings saved;
    saved.recent_languages = {"fr-\x1b[2JFR", "x\ny", "de-DE", "it-IT"};
    Rig r(saved);
    // The list arrives from the save, on the poll after it.
    auto shown_list = [&](const std::vector<std::string>& want) {
        for (int i = 0; i < 3000 && r.win.lists[TextList::recent_languages] != want; ++i) {
            std::this_thread::sleep_for(10ms);
            r.c->poll();
        }
        return r.win.lists[TextList::recent_languages];
    };
    r.c->on_language_selected("en-US");
    const std::vector<std::string> written = {"en-US", "fr-\x1b[2JFR", "x\ny"};
    EXPECT_EQ(shown_list(written), written);
    // A chip click hands back the code the window holds.
    r.c->on_language_selected(r.win.lists[TextList::recent_languages][2]);
    const std::vector<std::string> again = {"x\ny", "en-US", "fr-\x1b[2JFR"};
    EXPECT_EQ(shown_list(again), again);
    EXPECT_EQ(r.win.s(Prop::selected_language), "x\ny");
    EXPECT_EQ(r.flushed().recent_languages, again);
}

// Texts that come from a peer reach the window on one line without control characters: the
// sign-in's status and user name, and the update banner's version.
TEST(ControllerPoll, PeerTextsReachTheWindowWithoutControlCharacters) {
    namespace notice = auth_manager::notice;
    const std::string forged = "\x1b[31mRED\x1b[0m\r\n2026-01-05T10:20:30Z Logged in\x07\u009b";
    const std::string clean = "[31mRED[0m 2026-01-05T10:20:30Z Logged in";
    Rig r;
    r.c->on_login_clicked();
    ASSERT_EQ(r.sign_in.attempts.size(), 1u);
    struct Case {
        const char* name;
        std::function<void()> send;
        Prop prop;
        std::string shown;
    };
    const Case cases[] = {
        {"login error", [&] { r.sign_in.attempts[0](notice::Status{"Login error: OAuth error: " + forged}); },
         Prop::status_text, "Login error: OAuth error: " + clean},
        {"user name",
         [&] {
             auth_manager::handle_auth_event(sign_in_notice_sink(r.ui), auth_manager::event::LoggedIn{"Ann\t" + forged, "u1"},
                                             i18n::ResolvedUiLanguage::English);
         },
         Prop::user_name, "Ann " + clean},
        {"logged in as", [] {}, Prop::status_text, "Logged in as Ann " + clean},
        {"update version", [&] { send_ui_message(r.ui, msg::UpdateAvailable{"9.9\n" + forged, "https://example.org/dl"}); },
         Prop::update_version, "9.9 " + clean},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.send();
        r.c->poll();
        EXPECT_EQ(r.win.s(c.prop), c.shown);
    }
}

// ---- Sign-in and clipboard ----

// Every click runs the handler whole, also while the modal is up (the overlay lets the pointer
// through to "Sign In"); the service refuses the attempt too many.
TEST(ControllerSignIn, EveryClickStartsAnAttempt) {
    namespace notice = auth_manager::notice;
    Rig r({}, /*english=*/false);
    r.c->on_login_clicked();
    r.sign_in.attempts[0](notice::ShowLoginModal{"http://127.0.0.1:1/a", false});
    r.c->poll();
    EXPECT_EQ(r.win.i(Prop::login_state), 2);
    r.c->on_copy_login_url();
    r.c->poll();
    EXPECT_EQ(r.win.s(Prop::status_text), "Ссылка скопирована в буфер обмена");

    r.c->on_login_clicked();
    ASSERT_EQ(r.sign_in.attempts.size(), 2u);
    EXPECT_EQ(LogCapture::install().count("Login clicked"), 2u);
    EXPECT_EQ(r.win.i(Prop::login_state), 1);
    EXPECT_EQ(r.win.s(Prop::status_text), "Открываем браузер для входа...");
    r.sign_in.attempts[1](notice::HideLoginModal{});
    r.sign_in.attempts[1](notice::Status{"Ошибка входа: Login already in progress"});
    r.c->poll();
    EXPECT_EQ(r.win.i(Prop::login_state), 0);
    EXPECT_EQ(r.win.s(Prop::status_text), "Ошибка входа: Login already in progress");
}

// Cancel hides the modal at once; what the cancelled attempt reports afterwards still reaches
// the window, in arrival order.
TEST(ControllerSignIn, ACancelledAttemptStillReports) {
    namespace notice = auth_manager::notice;
    using Notices = std::vector<auth_manager::SignInNotice>;
    const std::string url = "http://127.0.0.1:1/a";
    struct Case {
        const char* name;
        Notices before_cancel, after_cancel;
        int state;
        std::string login_url, status;
    } cases[] = {
        {"the modal message after the cancel shows it again", {}, {notice::ShowLoginModal{url, true}}, 1, url,
         "Opening browser for login..."},
        {"its later hide changes nothing visible", {notice::ShowLoginModal{url, false}}, {notice::HideLoginModal{}},
         0, "", "Opening browser for login..."},
        {"its failure still shows", {notice::ShowLoginModal{url, true}},
         {notice::HideLoginModal{}, notice::Status{"Login error: State mismatch"}}, 0, "",
         "Login error: State mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.c->on_login_clicked();
        ASSERT_EQ(r.sign_in.attempts.size(), 1u);
        for (const auto& n : c.before_cancel) r.sign_in.attempts[0](n);
        r.c->poll();
        r.c->on_login_cancelled();
        EXPECT_EQ(r.win.i(Prop::login_state), 0);
        EXPECT_EQ(r.win.s(Prop::login_url), "");
        EXPECT_EQ(r.sign_in.calls, (std::vector<std::string>{"cancel"}));
        for (const auto& n : c.after_cancel) r.sign_in.attempts[0](n);
        r.c->poll();
        EXPECT_EQ(r.win.i(Prop::login_state), c.state);
        EXPECT_EQ(r.win.s(Prop::login_url), c.login_url);
        EXPECT_EQ(r.win.s(Prop::status_text), c.status);
    }
}

// The hotkeys go first; the sign-in stops after the settings are on disk and before the
// update check ends.
TEST(ControllerSignIn, LogoutReachesTheServiceAndShutDownStopsItInOrder) {
    Rig r;
    r.win.writes.clear();
    r.c->on_logout_clicked();
    EXPECT_TRUE(r.win.writes.empty());  // the auth task reports the sign-out
    r.c->on_ui_language_changed(2);
    std::weak_ptr<int> update_check = r.update_check;
    r.update_check.reset();
    std::weak_ptr<int> hotkeys = r.hotkey_registrations;
    r.hotkey_registrations.reset();
    std::string file_at_stop;
    bool update_check_at_stop = false;
    bool hotkeys_at_stop = true;
    r.sign_in.on_stop = [&] {
        file_at_stop = r.file();
        update_check_at_stop = !update_check.expired();
        hotkeys_at_stop = !hotkeys.expired();
    };
    r.c->shutdown();
    r.c->shutdown();
    EXPECT_EQ(r.sign_in.calls, (std::vector<std::string>{"logout", "stop"}));
    auto saved = settings::parse_settings(file_at_stop);
    ASSERT_TRUE(static_cast<bool>(saved)) << file_at_stop;
    EXPECT_EQ(saved->ui_language, settings::UiLanguage::English);
    EXPECT_TRUE(update_check_at_stop);
    EXPECT_TRUE(update_check.expired());
    // The hotkeys were released before the sign-in's threads could hold the shut-down up.
    EXPECT_FALSE(hotkeys_at_stop);
}

TEST(ControllerSignIn, ModalButtonsNeedTheAddress) {
    Rig r({}, /*english=*/false);
    r.c->on_open_browser_manually();
    r.c->on_copy_login_url();
    EXPECT_TRUE(r.opened.empty());
    EXPECT_TRUE(r.win.clipboard.empty());
    EXPECT_TRUE(LogCapture::install().messages().empty());
    r.win.props[Prop::login_url] = std::string("http://127.0.0.1:1/auth");
    r.c->on_open_browser_manually();
    r.c->on_copy_login_url();
    r.c->poll();
    EXPECT_EQ(r.opened, (std::vector<std::string>{"http://127.0.0.1:1/auth"}));
    EXPECT_EQ(r.win.clipboard, (std::vector<std::string>{"http://127.0.0.1:1/auth"}));
    EXPECT_EQ(r.win.s(Prop::status_text), "Ссылка скопирована в буфер обмена");
}

TEST(ControllerClipboard, CopyOfTheLastText) {
    Rig r;
    r.c->on_copy_text();  // nothing recognised yet
    EXPECT_TRUE(r.win.clipboard.empty());
    r.win.props[Prop::last_text] = std::string("Hello ");
    r.c->on_copy_text();
    r.c->on_copy_text();
    EXPECT_EQ(r.win.clipboard, (std::vector<std::string>{"Hello ", "Hello "}));
    r.win.has_clipboard = false;
    LogCapture::install().clear();
    r.c->on_copy_text();
    EXPECT_EQ(r.win.clipboard.size(), 2u);
    EXPECT_TRUE(LogCapture::install().messages().empty());
}

TEST(ControllerMisc, NavigationTemplatesAndUpdateBanner) {
    Rig r;
    r.c->on_navigate("settings");
    r.c->on_add_template("", "");
    r.c->on_toggle_template(4);
    r.c->on_remove_template(2);
    r.c->on_update_download();
    EXPECT_TRUE(r.opened.empty());
    r.win.props[Prop::update_download_url] = std::string("https://example.org/dl");
    r.c->on_update_download();
    r.c->on_update_download();
    EXPECT_EQ(r.opened.size(), 2u);
    for (auto m : {"Navigate: settings", "Add template:  -> ", "Toggle template: index 4", "Remove template: index 2",
                   "Update download URL is empty"})
        EXPECT_TRUE(logged(m)) << m;
}

}  // namespace
}  // namespace zyq::app
