// Capture from a sound card whose input takes one open at a time, as on a machine without a
// sound server: cardhw, cardplug and default are three names of one input, usbmic a second card
// (shared_card.h). However the opens of a listing or of a recording's start fall together, the
// user sees every name and gets the device chosen.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/file.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>

#include "support/child_processes.h"
#include "concurrency/channel.h"
#include "services/audio/audio_capture.h"
#include "shared_card.h"
#include "support/log_capture.h"

using namespace zyq::audio;
using namespace std::chrono_literals;
using zyq::log::Level;

namespace {

zyq::testing::LogCapture* const g_log = &zyq::testing::LogCapture::install();

const auto kWait = 30s;
// Far above any open here, so that the open limit never decides what is listed or opened.
const auto kOpenLimit = 20s;

const std::vector<AudioDevice> kAllNames = {{"cardhw", "cardhw", false},
                                            {"cardplug", "cardplug", false},
                                            {"usbmic", "usbmic", false},
                                            {"default", "default", true}};

std::string describe(const std::vector<AudioDevice>& devices) {
    std::string out = "[";
    for (const auto& d : devices) out += (out.size() > 1 ? " " : "") + d.id + (d.is_default ? "*" : "");
    return out + "]";
}

// How often each wrong outcome came, for the failure message.
std::string tally(const std::map<std::string, int>& seen) {
    std::string out;
    for (const auto& [what, times] : seen) out += "\n  " + std::to_string(times) + "x " + what;
    return out;
}

// The processes this one has started that are still there, ended and collected or not.
std::vector<std::string> children_left() {
    std::vector<std::string> out;
    for (const auto& child : zyq::testing::child_processes()) out.push_back(child.describe());
    return out;
}

// Whether a new open of the card would get it: nobody holds its lock file.
bool card_free(const std::string& lock) {
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

std::vector<std::string> hinted_names() {
    std::vector<std::string> names;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0) return names;
    for (void** h = hints; *h; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        if (name) names.emplace_back(name);
        std::free(name);
    }
    snd_device_name_free_hint(hints);
    return names;
}

class SharedCard : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        g_log->clear();
    }

    // Nothing of the test goes on once its calls have returned: no helper process, no card
    // held, so the user's next open of any name gets the card.
    void TearDown() override {
        EXPECT_THAT(children_left(), testing::IsEmpty());
        for (const char* lock : {"card0.lock", "card1.lock"}) EXPECT_TRUE(card_free(path(lock))) << lock;
    }

    std::string path(const std::string& name) const { return dir_.filePath(QString::fromStdString(name)).toStdString(); }

    // HOME holds the two cards' .asoundrc (inherited by the processes the program starts).
    void use_cards(int open_ms) {
        const std::string home = dir_.path().toStdString();
        std::ofstream(path(".asoundrc"), std::ios::trunc) << zyq::testing::shared_card_asoundrc(home, open_ms);
        setenv("HOME", home.c_str(), 1);
        snd_config_update_free_global();
        // The layer's order, which the list keeps.
        ASSERT_EQ(hinted_names(), (std::vector<std::string>{"cardhw", "cardplug", "usbmic", "default"}));
    }

    QTemporaryDir dir_;
};

// Each name of the card opens when it is the only one opened, so each is listed, every time,
// whether the card's opens take a while or no time at all.
TEST_F(SharedCard, EveryListingShowsEveryNameOfTheCardInHintOrder) {
    const int kRuns = 30;
    for (const int open_ms : {5, 0}) {
        SCOPED_TRACE("each open takes " + std::to_string(open_ms) + " ms");
        ASSERT_NO_FATAL_FAILURE(use_cards(open_ms));
        std::map<std::string, int> wrong;
        int wrong_runs = 0;
        for (int run = 0; run < kRuns; ++run) {
            const auto listed = AudioCapture(kOpenLimit).list_devices().devices;
            const auto taken = DeviceListing({}, kOpenLimit).take().devices;
            if (listed != kAllNames) ++wrong["list_devices " + describe(listed)];
            if (taken != kAllNames) ++wrong["DeviceListing " + describe(taken)];
            wrong_runs += listed != kAllNames || taken != kAllNames;
        }
        EXPECT_EQ(wrong_runs, 0) << "of " << kRuns << " runs; wrong lists:" << tally(wrong);
    }
}

// A start with a saved name of the card opens that name, never the default in its place, and
// the card's audio arrives; the stop frees the card for the next start.
TEST_F(SharedCard, ARecordingStartOpensTheSavedNameOfTheCardEveryTime) {
    const int kRuns = 20;
    ASSERT_NO_FATAL_FAILURE(use_cards(5));
    const std::string opened = "Starting audio capture: cardplug, 48000Hz, 2ch, I16";
    std::map<std::string, int> wrong;
    int wrong_runs = 0;
    for (int run = 0; run < kRuns; ++run) {
        g_log->clear();
        AudioCapture capture(kOpenLimit);
        auto [tx, rx] = zyq::channel<AudioChunk>(4096);
        const auto started = capture.start_capture(std::string("cardplug"), std::move(tx));
        // The tone, once the resampler's silent start has passed.
        bool tone = false;
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (started && !tone) {
            const auto chunk = rx.recv_until(deadline);
            if (!chunk) break;
            for (size_t i = 0; i + 1 < chunk->size(); i += 2)
                tone = tone || std::abs(static_cast<int16_t>((*chunk)[i] | ((*chunk)[i + 1] << 8))) > 1000;
        }
        const bool right = started && tone && g_log->count(Level::Info, opened) == 1 &&
                           g_log->count_prefix("Device not found") == 0;
        if (!right) {
            std::string what = started ? (tone ? "" : "no audio; ") : "start failed: " + started.error().full() + "; ";
            for (const auto& message : g_log->messages()) what += message + "; ";
            ++wrong[what];
            ++wrong_runs;
        }
        capture.stop_capture();
    }
    EXPECT_EQ(wrong_runs, 0) << "of " << kRuns << " starts; what they did:" << tally(wrong);
}

}  // namespace
