// The real program with its settings file kept as a dotfile manager keeps it: a link to a file
// in another folder. The file's values show as written (four recent languages, one with a
// control character), a save goes through the link into that file and keeps its mode, and a
// save that cannot be written is only logged: the window's status line never mentions it. The
// saved microphone outlives a microphone list that could not be made in full, and a recording
// without the capture helper names it in the log.
// The window is read over AT-SPI, as a screen reader does, and worked with the pointer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "config/config.h"
#include "program_rig.h"
#include "window_reader.h"

namespace zyq::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLinkedFile = R"({
  "theme": "system",
  "recent_languages": ["ru-RU", "en-US", "de-DE", "fr-\u0007FR"],
  "silence_timeout_ms": 4294967295
})";

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A microphone that is not among the rig's.
constexpr const char* kSavedMicrophone = R"({
  "theme": "system",
  "recent_languages": ["ru-RU", "en-US"],
  "selected_device_index": 2,
  "selected_device_id": "cardplug"
})";

class SettingsProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.ready());
        rig.env().insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        ASSERT_TRUE(a11y.ok()) << "no accessibility bus";
        folder = fs::path(rig.home()) / ".config/zyq" / config::dir_name(config::Environment::Production);
        fs::create_directories(folder);
    }

    // The settings file as a link to a file in another folder.
    void link_settings() {
        target = fs::path(rig.home()) / "dotfiles" / "zyq.json";
        fs::create_directories(target.parent_path());
        std::ofstream(target) << kLinkedFile;
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        fs::create_symlink("../../../dotfiles/zyq.json", folder / "settings.json");
    }

    // A copy of the program in a folder of its own, with this script as the capture helper
    // beside it (empty: none); a copy runs only the helper beside it.
    QString program_copy(const std::string& name, const std::string& helper_script) {
        const fs::path dir = fs::path(rig.home()) / name;
        fs::create_directories(dir);
        fs::copy_file(binary_dir().toStdString() + "/zyq", dir / "zyq", fs::copy_options::overwrite_existing);
        if (!helper_script.empty()) {
            std::ofstream(dir / "zyq-capture") << helper_script;
            fs::permissions(dir / "zyq-capture", fs::perms::owner_all);
        }
        return QString::fromStdString((dir / "zyq").string());
    }

    int lines_with(const std::string& text) {
        int n = 0;
        for (const auto& line : rig.program_lines()) n += line.find(text) != std::string::npos;
        return n;
    }

    // The program's log line that holds `text`, empty when there is none.
    std::string line_with(const std::string& text) {
        for (const auto& line : rig.program_lines())
            if (line.find(text) != std::string::npos) return line;
        return {};
    }

    ProgramRig rig;
    AccessibilityBus a11y{rig.env()};
    WindowReader window{rig.env(), kProgramTitle};
    fs::path folder;
    fs::path target;
};

TEST_F(SettingsProgram, ASaveGoesThroughTheLinkAndAFailedOneIsOnlyLogged) {
    ASSERT_NO_FATAL_FAILURE(link_settings());
    ASSERT_TRUE(rig.launch());
    ASSERT_FALSE(find_window(kProgramTitle).isEmpty()) << rig.err();
    // All four recent languages, the fourth as written, its control character included.
    EXPECT_TRUE(window.shown(QString::fromUtf8("fr-\u0007FR"))) << window.error().toStdString() << rig.err();
    EXPECT_TRUE(window.shown("Ready")) << window.error().toStdString();

    // A theme chosen on the settings page reaches the linked file; the link stays, the file
    // keeps its mode and every value the program did not change.
    ASSERT_TRUE(window.click("Settings")) << window.error().toStdString();
    ASSERT_TRUE(window.click("Dark")) << window.error().toStdString();
    ASSERT_TRUE(rig.wait_for_log("Saved settings: \"" + (folder / "settings.json").string() + "\"")) << rig.err();
    EXPECT_EQ(fs::read_symlink(folder / "settings.json"), "../../../dotfiles/zyq.json");
    const std::string saved = read_file(target);
    EXPECT_NE(saved.find("\"theme\": \"dark\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"fr-\\u0007FR\"\n  ],"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"silence_timeout_ms\": 4294967295,"), std::string::npos) << saved;
    EXPECT_EQ(mode_of(target), 0640u);

    // A folder in the file's place: the next save fails and is logged with its outermost
    // message alone.
    fs::remove(target);
    fs::create_directories(target / "inside");
    ASSERT_TRUE(window.click("Light")) << window.error().toStdString();
    const std::string warning = "Failed to save theme setting: Failed to write settings file";
    ASSERT_TRUE(rig.wait_for_log(warning)) << rig.err();
    EXPECT_NE(line_with(warning).find(warning + " e=Failed to write settings file message_template"), std::string::npos)
        << line_with(warning);

    // A choice made after the failure reaches the window through the same queue as anything
    // the failed save might have sent; once it shows, the status line is still the old one.
    ASSERT_TRUE(window.click("Dashboard")) << window.error().toStdString();
    ASSERT_TRUE(window.click("en-US")) << window.error().toStdString();
    EXPECT_TRUE(window.gone("fr-FR")) << window.error().toStdString();
    EXPECT_TRUE(window.gone("Failed to save settings")) << window.error().toStdString();
    EXPECT_TRUE(window.shown("Ready")) << window.error().toStdString();
    EXPECT_EQ(rig.close_and_wait(), 0) << rig.err();
}

// The saved microphone stays in the file, through the next save of any setting, when the list
// could not be made in full: no capture helper beside a copy of the program, one that crashes
// after the first device's answer, before the saved one was asked, or the saved one listed but
// not open within its limit (a headset still connecting at login). Missing from a list that was
// made in full, it is reset.
TEST_F(SettingsProgram, OnlyAWholeMicrophoneListResetsTheSavedMicrophone) {
    // Lists "default" and "cardplug"; "default" opens, then the helper crashes.
    const std::string cut_short =
        "#!/bin/sh\ncase $2 in\nlist) echo N 64656661756c74; echo N 63617264706c7567;;\n"
        "probe) echo B 0; echo 0 1; kill -SEGV $$;;\n*) kill -SEGV $$;;\nesac\n";
    // The rig's microphones, and "cardplug" among them for one row: its open never returns, as
    // its infile is a FIFO that nobody writes.
    const std::string rc = read_file(rig.home() + "/.asoundrc");
    const std::string fifo = rig.home() + "/cardplug.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string opening = "pcm.cardplug { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \"" + fifo +
                                "\"; format \"raw\"\n  hint { show on; description \"Headset\" } }\n";
    const std::string audio = " WARN zyq_desk_v2::services::audio: ";
    const std::string reset = " WARN zyq_desk_v2::app: Saved audio device not found, resetting to default: cardplug ";
    const std::vector<std::string> kept = {"\"selected_device_index\": 2,", "\"selected_device_id\": \"cardplug\""};
    const QString alone = program_copy("alone", "");
    const struct {
        const char* name;
        QString program;
        const char* status;
        std::string warning;
        std::vector<std::string> saved;  // in the file after the save
        std::string microphones = {};    // added to the rig's
    } cases[] = {
        {"a copy of the program without its capture helper", alone, "No microphone found. Check your connection.",
         audio + "Audio devices could not be listed: Failed to start the capture helper " + alone.toStdString() +
             "-capture: No such file or directory ",
         kept},
        {"a capture helper that crashes part-way through the probe", program_copy("cut", cut_short), "Ready",
         audio + "Audio devices could not all be opened: the capture helper was ended by signal 11 "
                 "(Segmentation fault) ",
         kept},
        {"the saved microphone listed but not open within its limit", binary_dir() + "/zyq", "Ready",
         audio + "Device did not open within 2000 ms, skipped: cardplug ", kept, opening},
        {"the saved microphone listed as missing", binary_dir() + "/zyq", "Ready", reset,
         {"\"selected_device_index\": null,", "\"selected_device_id\": null"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(rig.home() + "/.asoundrc", std::ios::trunc) << rc << c.microphones;
        std::ofstream(folder / "settings.json", std::ios::trunc) << kSavedMicrophone;
        rig.forget_log();
        ASSERT_TRUE(rig.launch(c.program));
        ASSERT_FALSE(find_window(kProgramTitle).isEmpty()) << rig.err();
        EXPECT_TRUE(window.shown(c.status)) << window.error().toStdString() << rig.err();

        // A language chip's click saves the whole record.
        ASSERT_TRUE(window.click("en-US")) << window.error().toStdString();
        ASSERT_TRUE(rig.wait_for_log("Saved settings: ")) << rig.err();
        EXPECT_EQ(lines_with(c.warning), 1) << rig.err();
        EXPECT_EQ(lines_with(reset), c.warning == reset ? 1 : 0) << rig.err();
        const std::string saved = read_file(folder / "settings.json");
        for (const auto& field : c.saved) EXPECT_NE(saved.find(field), std::string::npos) << field << "\n" << saved;
        EXPECT_EQ(rig.close_and_wait(), 0) << rig.err();
    }
}

// A recording that cannot start for want of the capture helper shows the error's outer message;
// the log names the helper once, as the start fails (the start-up's listing named it before).
TEST_F(SettingsProgram, ARecordingWithoutTheCaptureHelperNamesItInTheLog) {
    std::ofstream(folder / "settings.json") << kSavedMicrophone;
    const QString alone = program_copy("alone", "");
    const std::string not_started =
        "Failed to start the capture helper " + alone.toStdString() + "-capture: No such file or directory";
    ASSERT_TRUE(rig.start_program(alone)) << rig.err();
    ASSERT_TRUE(press("ctrl+F11"));
    const std::string failed = "Audio capture could not start: Failed to get default input config: " + not_started;
    ASSERT_TRUE(rig.wait_for_log(failed)) << rig.err();
    EXPECT_TRUE(window.shown("Error: Failed to get default input config")) << window.error().toStdString() << rig.err();
    EXPECT_EQ(lines_with(" WARN zyq_desk_v2::services::audio: " + failed + " "), 1) << rig.err();
    EXPECT_EQ(lines_with(not_started), 2) << rig.err();
    EXPECT_EQ(lines_with(" ERROR zyq_desk_v2::app: Recording session error: Failed to get default input config "
                         "e=Failed to get default input config "),
              1)
        << rig.err();
    EXPECT_EQ(rig.close_and_wait(), 0) << rig.err();
}

}  // namespace
}  // namespace zyq::testing
