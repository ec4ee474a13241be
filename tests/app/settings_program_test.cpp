// The real program with its settings file kept as a dotfile manager keeps it: a link to a file
// in another folder. The file's values show as written (four recent languages, one with a
// control character), a save goes through the link into that file and keeps its mode, and a
// save that cannot be written is only logged: the window's status line never mentions it.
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

class SettingsProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.ready());
        rig.env().insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        ASSERT_TRUE(a11y.ok()) << "no accessibility bus";
        const fs::path home = rig.home();
        folder = home / ".config/zyq" / config::dir_name(config::Environment::Production);
        target = home / "dotfiles" / "zyq.json";
        fs::create_directories(folder);
        fs::create_directories(target.parent_path());
        std::ofstream(target) << kLinkedFile;
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        fs::create_symlink("../../../dotfiles/zyq.json", folder / "settings.json");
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

}  // namespace
}  // namespace zyq::testing
