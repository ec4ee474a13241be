// Capture through real ALSA PCMs: a private HOME holds an .asoundrc whose `file` PCMs read
// prepared raw audio (espeak-ng speech made with sox, or a tone) in place of a microphone.
#include <alsa/asoundlib.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <mutex>
#include <numbers>
#include <sstream>
#include <thread>

#include "support/child_processes.h"
#include "concurrency/channel.h"
#include "process/run.h"
#include "services/audio/audio_capture.h"
#include "services/audio/convert.h"
#include "support/log_capture.h"

using namespace zyq::audio;
using namespace std::chrono_literals;
using zyq::log::Level;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::UnorderedElementsAre;

// Where the build put the capture helper; a test may point it at one of its own.
extern "C" const char* zyq_capture_helper_of_build;

namespace {

zyq::testing::LogCapture* const g_log = &zyq::testing::LogCapture::install();

const auto kWait = 30s;
// How long a device may take to open here: far above a device's normal open time, and reached
// only by the devices that never open.
const auto kOpenLimit = 4s;

std::vector<int16_t> decode(const AudioChunk& chunk) {
    std::vector<int16_t> out(chunk.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<int16_t>(chunk[2 * i] | (chunk[2 * i + 1] << 8));
    }
    return out;
}

std::vector<int16_t> read_raw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

void write_raw(const std::string& path, const std::vector<int16_t>& samples) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * 2));
}

// Through the program's own runner: a QProcess child would hide the test thread's later
// synchronisation from ThreadSanitizer.
void run_tool(const std::string& program, const std::vector<std::string>& args) {
    const auto outcome = zyq::process::run(program, args, 60s);
    ASSERT_TRUE(outcome.succeeded()) << program << ": " << outcome.err;
}

// Reads chunks until `samples` samples have come (or the wait ends).
std::vector<int16_t> collect(zyq::Receiver<AudioChunk>& rx, size_t samples,
                             std::vector<size_t>* chunk_sizes = nullptr) {
    std::vector<int16_t> out;
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (out.size() < samples) {
        auto chunk = rx.recv_until(deadline);
        if (!chunk) break;
        if (chunk_sizes) chunk_sizes->push_back(chunk->size());
        auto s = decode(*chunk);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& e : g_log->events())
        if (e.level == Level::Warn) out.push_back(e.message);
    return out;
}

// The capture helpers this process has running.
int helpers_running(const std::string& args = "zyq-capture") {
    int count = 0;
    for (const auto& child : zyq::testing::child_processes())
        count += child.state != 'Z' && child.command.find(args) != std::string::npos;
    return count;
}

template <class Pred>
bool eventually(Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A 48 kHz stereo 16-bit tone with a second of silence after it.
std::vector<int16_t> tone_48k_stereo(double seconds) {
    std::vector<int16_t> out;
    const auto frames = static_cast<size_t>(48000 * seconds);
    for (size_t i = 0; i < frames; ++i) {
        auto v = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
        out.push_back(v);
        out.push_back(static_cast<int16_t>(-v / 2));
    }
    out.resize(out.size() + 2 * 48000, 0);
    return out;
}

class AlsaCapture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        g_log->clear();
    }

    std::string path(const std::string& name) const { return dir_.filePath(QString::fromStdString(name)).toStdString(); }

    // Points HOME at the temporary directory with this .asoundrc and makes ALSA reread it.
    void use_asoundrc(const std::string& text) {
        std::ofstream(path(".asoundrc"), std::ios::trunc) << text;
        setenv("HOME", dir_.path().toLocal8Bit().constData(), 1);
        snd_config_update_free_global();
    }

    // mic: 16-bit (any format, read straight from INPUT); floatmic: float only (reads
    // FLOATINPUT); mulawmic: mu-law only; failingmic: opens, but every read fails;
    // brokenmic: has a hint but cannot open; default: like mic, or failing to open when
    // `default_opens` is false. Conversion plugins stay out of the data path: in front of
    // a `file` PCM they skip input after the first period.
    std::string standard_rc(const std::string& input, const std::string& float_input,
                            bool default_opens = true) {
        std::string rc = R"(
defaults.namehint.!basic off
pcm.speechfile {
  type file; slave.pcm "null"; file "/dev/null"; infile "INPUT"; format "raw"; hint.show off
}
pcm.floatnull { type lfloat; slave { pcm "null"; format S16_LE } hint.show off }
pcm.mic {
  type plug
  slave { pcm "speechfile"; format S16_LE; rate 48000; channels 2 }
  hint { show on; description "Test microphone" }
}
pcm.floatmic {
  type file; slave.pcm "floatnull"; file "/dev/null"; infile "FLOATINPUT"; format "raw"
  hint { show on; description "Float microphone" }
}
pcm.mulawmic {
  type mulaw
  slave { pcm "null"; format S16_LE }
  hint { show on; description "Mu-law microphone" }
}
pcm.failingmic {
  type file; slave.pcm "null"; file "NOWHERE/out.raw"; infile "INPUT"; format "raw"
  hint { show on; description "Failing microphone" }
}
pcm.brokenmic {
  type file; slave.pcm "null"; file "/dev/null"; infile "MISSING"; format "raw"
  hint { show on; description "Broken microphone" }
}
)";
        rc += default_opens ? R"(
pcm.!default {
  type plug
  slave { pcm "speechfile"; format S16_LE; rate 48000; channels 2 }
  hint { show on; description "Default" }
}
)"
                            : R"(
pcm.!default {
  type file; slave.pcm "null"; file "/dev/null"; infile "MISSING"; format "raw"
}
)";
        auto replace = [&](const std::string& key, const std::string& value) {
            for (size_t p; (p = rc.find(key)) != std::string::npos;) rc.replace(p, key.size(), value);
        };
        replace("FLOATINPUT", float_input);
        replace("INPUT", input);
        replace("MISSING", path("missing.raw"));
        replace("NOWHERE", path("no/such/dir"));
        return rc;
    }

    // A PCM whose open never returns, as with a sound server that accepts and never answers:
    // its infile is a FIFO that nobody writes. `name` "!default" replaces the default device.
    std::string hung_pcm(const std::string& name) {
        const std::string fifo = path("silent.fifo");
        if (::access(fifo.c_str(), F_OK) != 0) {
            EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        }
        return "pcm." + name + R"( {
  type file; slave.pcm "null"; file "/dev/null"; infile ")" + fifo + R"("; format "raw"
  hint { show on; description "Blocking microphone" }
}
)";
    }

    // Writes the 16-bit samples for mic and the same as floats for floatmic.
    void use_inputs(const std::vector<int16_t>& samples) {
        write_raw(path("input.raw"), samples);
        std::vector<float> f(samples.size());
        for (size_t i = 0; i < f.size(); ++i) f[i] = samples[i] / 32768.0f;
        std::ofstream(path("input.f32"), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(f.data()),
                   static_cast<std::streamsize>(f.size() * sizeof(float)));
        use_asoundrc(standard_rc(path("input.raw"), path("input.f32")));
    }

    void use_tone() { use_inputs(tone_48k_stereo(2.0)); }

    QTemporaryDir dir_;
};

TEST_F(AlsaCapture, ListsCaptureDevicesAndMarksDefault) {
    use_tone();
    AudioCapture capture;
    const auto listed = capture.list_devices();
    EXPECT_TRUE(listed.complete);
    EXPECT_THAT(listed.devices, UnorderedElementsAre(AudioDevice{"mic", "mic", false},
                                             AudioDevice{"floatmic", "floatmic", false},
                                             AudioDevice{"mulawmic", "mulawmic", false},
                                             AudioDevice{"failingmic", "failingmic", false},
                                             AudioDevice{"default", "default", true}));
    // The start-up's listing on a thread of its own gives the same list, in the same order.
    EXPECT_EQ(DeviceListing().take(), listed);
    EXPECT_EQ(g_log->count_prefix("", kTarget), 0);  // listing logs nothing
}

// Devices whose open never returns are left out, each named in a warning, after the open
// limit, which they wait out side by side; the others keep their order. Such a device may yet
// open (a headset still connecting), so the list is not whole.
TEST_F(AlsaCapture, DevicesThatNeverOpenAreLeftOutWithAWarningInOrder) {
    write_raw(path("tone.raw"), tone_48k_stereo(1.0));
    std::string rc = standard_rc(path("tone.raw"), path("tone.raw"));
    use_asoundrc(rc);
    const auto without = AudioCapture(kOpenLimit).list_devices();
    ASSERT_EQ(without.devices.size(), 5u);
    ASSERT_TRUE(without.complete);
    // Between the others in the hint order.
    rc.insert(rc.find("pcm.mulawmic"), hung_pcm("hangmic"));
    rc.insert(rc.find("pcm.failingmic"), hung_pcm("otherhangmic"));
    use_asoundrc(rc);
    g_log->clear();

    const DeviceList late = {without.devices, false};
    EXPECT_EQ(AudioCapture(kOpenLimit).list_devices(), late);
    EXPECT_EQ(DeviceListing({}, kOpenLimit).take(), late);
    const std::string warning = "Device did not open within 4000 ms, skipped: ";
    EXPECT_EQ(warnings(), (std::vector<std::string>{warning + "hangmic", warning + "otherhangmic",
                                                    warning + "hangmic", warning + "otherhangmic"}));
}

// A recording's start waits for no device that never opens: a saved one is not found, a default
// one cannot be opened, as a device that fails to open at once. A saved device that opens never
// waits on the default one: that row's limit is a day.
TEST_F(AlsaCapture, StartNeverWaitsForADeviceThatNeverOpens) {
    write_raw(path("tone.raw"), tone_48k_stereo(1.0));
    const std::string rc = standard_rc(path("tone.raw"), path("tone.raw"));
    const std::string hung_saved = "Device did not open within 4000 ms, skipped: hangmic";
    const std::string fallback = "Device not found, falling back to default: hangmic";
    const std::string failed = "Audio capture could not start: Failed to get default input config: "
                               "the device did not open within 4000 ms";
    const auto never = std::chrono::hours(24);
    struct Case {
        const char* name;
        std::string rc;
        std::optional<std::string> id;
        std::chrono::milliseconds limit;
        std::string opened;  // empty: the start fails
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"saved device never opens", rc + hung_pcm("hangmic"), "hangmic", kOpenLimit, "default", {hung_saved, fallback}},
        {"default never opens, saved device", rc + hung_pcm("!default"), "mic", never, "mic", {}},
        {"default never opens, none saved", rc + hung_pcm("!default"), std::nullopt, kOpenLimit, "", {failed}},
        {"neither opens", rc + hung_pcm("hangmic") + hung_pcm("!default"), "hangmic", kOpenLimit, "",
         {hung_saved, fallback, failed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_asoundrc(c.rc);
        g_log->clear();
        AudioCapture capture(c.limit);
        auto [tx, rx] = zyq::channel<AudioChunk>(4096);
        auto started = capture.start_capture(c.id, std::move(tx));
        EXPECT_EQ(warnings(), c.warnings);
        if (c.opened.empty()) {
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error().message(), "Failed to get default input config");
            EXPECT_EQ(started.error().causes(), std::vector<std::string>{"the device did not open within 4000 ms"});
            EXPECT_FALSE(capture.is_capturing());
            EXPECT_FALSE(rx.recv_for(kWait));  // the sender went with the failed start
            EXPECT_EQ(g_log->count_prefix("Starting audio capture"), 0);
        } else {
            ASSERT_TRUE(started) << started.error().full();
            EXPECT_EQ(g_log->count(Level::Info, "Starting audio capture: " + c.opened + ", 48000Hz, 2ch, I16"), 1);
            EXPECT_FALSE(collect(rx, 1).empty());
        }
    }
    EXPECT_EQ(helpers_running(), 0);
}

// A stop ends a start still waiting on its device at once, whichever device that is, and the
// helper that waits goes with it; nothing falls back to another device.
TEST_F(AlsaCapture, AStopEndsAStartStillWaitingOnItsDevice) {
    write_raw(path("tone.raw"), tone_48k_stereo(1.0));
    const std::string rc = standard_rc(path("tone.raw"), path("tone.raw"));
    const struct {
        std::string rc;
        std::optional<std::string> id;
        std::string waits_on;
    } cases[] = {
        {rc + hung_pcm("hangmic"), "hangmic", "hangmic"},
        {rc + hung_pcm("!default"), std::nullopt, "default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waits_on);
        use_asoundrc(c.rc);
        g_log->clear();
        AudioCapture capture(std::chrono::hours(24));
        auto [tx, rx] = zyq::channel<AudioChunk>(4096);
        std::stop_source stop;
        std::optional<zyq::Result<void>> started;
        std::thread start([&, tx = std::move(tx)]() mutable {
            started = capture.start_capture(c.id, std::move(tx), stop.get_token());
        });
        const std::string waiting = std::string("capture\0", 8) + c.waits_on + '\0';
        EXPECT_TRUE(eventually([&] { return helpers_running(waiting) == 1; }));
        stop.request_stop();
        start.join();
        ASSERT_TRUE(started && !*started);
        EXPECT_EQ(started->error().kind(), zyq::ErrorKind::Cancelled);
        EXPECT_FALSE(capture.is_capturing());
        EXPECT_EQ(helpers_running(), 0);
        EXPECT_TRUE(warnings().empty());
        EXPECT_EQ(g_log->count_prefix("Starting audio capture"), 0);
        EXPECT_FALSE(rx.recv_for(kWait));
    }
}

// The sound library's listing aborts on a PCM name longer than its own buffer for it ("buffer
// overflow detected", as `arecord -L` does). That costs the list alone, with a warning saying
// why: the default microphone still records.
TEST_F(AlsaCapture, ACrashOfTheLibrarysListingCostsOnlyTheList) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer's own formatting functions replace the checked ones that abort";
#endif
    write_raw(path("tone.raw"), tone_48k_stereo(1.0));
    use_asoundrc(standard_rc(path("tone.raw"), path("tone.raw")) + "pcm.\"" + std::string(124, 'x') +
                 "\" { type plug; slave.pcm \"null\" }\n");
    const DeviceList placeholder = {{{"none", "No audio devices found", false}}, false};
    AudioCapture capture;
    EXPECT_EQ(capture.list_devices(), placeholder);
    EXPECT_EQ(DeviceListing().take(), placeholder);
    const std::string warning = "Audio devices could not be listed: the capture helper was ended by signal 6 (Aborted)";
    EXPECT_EQ(warnings(), (std::vector<std::string>{warning, warning}));

    auto [tx, rx] = zyq::channel<AudioChunk>(4096);
    ASSERT_TRUE(capture.start_capture(std::nullopt, std::move(tx)));
    EXPECT_EQ(g_log->count(Level::Info, "Starting audio capture: default, 48000Hz, 2ch, I16"), 1);
    EXPECT_FALSE(collect(rx, 1).empty());
}

// Whatever becomes of the capture helper (missing, not executable, crashing, silent, talking
// nonsense, crashing part-way through the probe), the listing gives what it could with a warning
// naming the cause and says the list is not whole, and a start fails with it and names it in
// one warning: the program never opens a device itself instead.
TEST_F(AlsaCapture, AFailingHelperIsNamedInTheListingsWarningAndTheStartsError) {
    use_tone();
    const std::string fake = path("zyq-capture");
    const char* const built = zyq_capture_helper_of_build;
    struct Restore {
        const char* built;
        ~Restore() { zyq_capture_helper_of_build = built; }
    } restore{built};
    zyq_capture_helper_of_build = fake.c_str();
    const auto limit = 300ms;
    const std::string not_started = "Failed to start the capture helper " + fake + ": ";
    const std::string not_listed = "Audio devices could not be listed: ";
    const std::vector<AudioDevice> placeholder = {{"none", "No audio devices found", false}};
    const struct {
        const char* name;
        std::string script;  // empty: no helper at all
        bool executable;
        std::string listing;  // the listing's warning
        std::vector<AudioDevice> listed;
        std::string start;    // the start's cause
    } cases[] = {
        {"missing", "", true, not_listed + not_started + "No such file or directory", placeholder,
         not_started + "No such file or directory"},
        {"not executable", "#!/bin/sh\n", false, not_listed + not_started + "Permission denied", placeholder,
         not_started + "Permission denied"},
        {"crashing", "#!/bin/sh\nkill -SEGV $$\n", true,
         not_listed + "the capture helper was ended by signal 11 (Segmentation fault)", placeholder,
         "the capture helper was ended by signal 11 (Segmentation fault)"},
        {"silent", "#!/bin/sh\nexec sleep 600\n", true, not_listed + "the capture helper gave no answer within 2300 ms",
         placeholder, "the device did not open within 300 ms"},
        {"talking nonsense", "#!/bin/sh\necho hello\nexec sleep 600\n", true,
         not_listed + "the capture helper gave an answer that cannot be read", placeholder,
         "the capture helper gave an answer that cannot be read"},
        // Lists floatmic and mic; floatmic answers, mic is never asked.
        {"crashing part-way through the probe",
         "#!/bin/sh\ncase $2 in\nlist) echo N 666c6f61746d6963; echo N 6d6963;;\n"
         "probe) echo B 0; echo 0 1; kill -SEGV $$;;\n*) kill -SEGV $$;;\nesac\n",
         true, "Audio devices could not all be opened: the capture helper was ended by signal 11 (Segmentation fault)",
         {{"floatmic", "floatmic", false}}, "the capture helper was ended by signal 11 (Segmentation fault)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(fake);
        if (!c.script.empty()) {
            std::ofstream(fake) << c.script;
            std::filesystem::permissions(fake, c.executable ? std::filesystem::perms::owner_all
                                                            : std::filesystem::perms::owner_read);
        }
        g_log->clear();
        AudioCapture capture(limit);
        EXPECT_EQ(capture.list_devices(), (DeviceList{c.listed, false}));
        EXPECT_EQ(warnings(), std::vector<std::string>{c.listing});

        // With a saved device and without: the cause is told once, as the start fails.
        const std::string failed = "Audio capture could not start: Failed to get default input config: " + c.start;
        const bool names_listed = c.listed != placeholder;
        const std::pair<std::optional<std::string>, std::vector<std::string>> starts[] = {
            {std::string("mic"),
             names_listed ? std::vector<std::string>{failed}
                          : std::vector<std::string>{"Device not found, falling back to default: mic", failed}},
            {std::nullopt, {failed}},
        };
        for (const auto& [saved, warned] : starts) {
            SCOPED_TRACE(saved.value_or("no saved device"));
            g_log->clear();
            auto [tx, rx] = zyq::channel<AudioChunk>(4096);
            auto started = capture.start_capture(saved, std::move(tx));
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error().message(), "Failed to get default input config");
            EXPECT_EQ(started.error().causes(), std::vector<std::string>{c.start});
            EXPECT_EQ(warnings(), warned);
            EXPECT_FALSE(capture.is_capturing());
            EXPECT_EQ(helpers_running(), 0);
        }
    }
}

// The probes that have not answered are ended, and the listing's wait with them, at once when
// the run's stop comes or the listing is dropped: only the test's own time limit is reached
// otherwise.
TEST_F(AlsaCapture, AStopOrTheListingsEndEndsItsWaitAtOnce) {
    write_raw(path("tone.raw"), tone_48k_stereo(1.0));
    use_asoundrc(hung_pcm("hangmic") + standard_rc(path("tone.raw"), path("tone.raw")));
    const auto never = std::chrono::hours(24);
    {
        std::stop_source stop;
        DeviceListing listing(stop.get_token(), never);
        ASSERT_TRUE(eventually([] { return helpers_running() == 1; }));
        stop.request_stop();
        const DeviceList taken = listing.take();
        for (const auto& d : taken.devices) EXPECT_NE(d.id, "hangmic");
        // Not every device answered: a saved one missing here may be there all the same.
        EXPECT_FALSE(taken.complete);
        EXPECT_EQ(helpers_running(), 0);
    }
    {
        DeviceListing dropped({}, never);
        ASSERT_TRUE(eventually([] { return helpers_running() == 1; }));
    }
    EXPECT_EQ(helpers_running(), 0);
    EXPECT_EQ(g_log->count_prefix("Device did not open"), 0);
}

// No capture device at all: ALSA's "default" is still there to try, and fails to open.
TEST_F(AlsaCapture, NoDevicesGivesThePlaceholderAndTheDefaultFailsToOpen) {
    use_asoundrc("defaults.namehint.!basic off\n");
    AudioCapture capture;
    const DeviceList placeholder = {{{"none", "No audio devices found", false}}, true};
    EXPECT_EQ(capture.list_devices(), placeholder);
    EXPECT_EQ(DeviceListing().take(), placeholder);
    auto [tx, rx] = zyq::channel<AudioChunk>(4096);
    auto started = capture.start_capture(std::nullopt, std::move(tx));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "Failed to get default input config");
    EXPECT_EQ(started.error().causes().size(), 1u);
    EXPECT_FALSE(capture.is_capturing());
}

TEST_F(AlsaCapture, DeviceChoiceAndFallbackToDefault) {
    use_tone();
    struct Case {
        std::optional<std::string> id;
        bool warns;
        std::string opened;
    };
    const Case cases[] = {
        {std::nullopt, false, "default"},
        {"mic", false, "mic"},
        {"MIC", true, "default"},        // names match case-sensitively
        {"", true, "default"},
        {"brokenmic", true, "default"},  // hinted, but it cannot capture
    };
    for (const auto& c : cases) {
        g_log->clear();
        const std::string label = c.id ? '"' + *c.id + '"' : "absent";
        AudioCapture capture;
        auto [tx, rx] = zyq::channel<AudioChunk>(4096);
        auto started = capture.start_capture(c.id, std::move(tx));
        ASSERT_TRUE(started) << label << ": " << started.error().full();
        EXPECT_EQ(g_log->count(Level::Warn, "Device not found, falling back to default: " +
                                                c.id.value_or("")),
                  c.warns ? 1 : 0)
            << label;
        EXPECT_EQ(g_log->count_prefix("Device not found"), c.warns ? 1 : 0) << label;
        EXPECT_EQ(g_log->count(Level::Info,
                               "Starting audio capture: " + c.opened + ", 48000Hz, 2ch, I16"),
                  1)
            << label;
        EXPECT_FALSE(collect(rx, 1).empty()) << label;  // the first chunk arrives
    }
}

// The speech comes back at 16 kHz: same length, same shape as sox's own resampling, and
// nothing is lost at the stop.
struct SpeechDevice {
    const char* device;
    const char* format;
    friend std::ostream& operator<<(std::ostream& os, const SpeechDevice& d) {
        return os << d.device << " (" << d.format << ")";
    }
};

class SpeechCapture : public AlsaCapture, public testing::WithParamInterface<SpeechDevice> {};

TEST_P(SpeechCapture, ChunksDecodeBackToTheSpeech) {
    const auto [device, format] = GetParam();
    const std::string wav = path("speech.wav");
    run_tool("espeak-ng", {"-w", wav, "Testing the microphone capture, one two three."});
    run_tool("sox", {wav, "-r", "48000", "-c", "2", "-b", "16", "-e", "signed-integer", "-t", "raw",
                     path("speech48.raw")});
    run_tool("sox", {wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw",
                     path("ref16.raw")});
    if (HasFatalFailure()) return;
    auto input = read_raw(path("speech48.raw"));
    const size_t speech_frames = input.size() / 2;
    input.resize(input.size() + 2 * 48000, 0);  // a second of silence after the speech
    use_inputs(input);
    const auto ref = read_raw(path("ref16.raw"));
    ASSERT_GT(ref.size(), 16000u);

    AudioCapture capture;
    // The file is read far faster than real time: room enough that no chunk is dropped
    // while the test reads.
    auto [tx, rx] = zyq::channel<AudioChunk>(1 << 16);
    ASSERT_TRUE(capture.start_capture(std::string(device), std::move(tx)));
    EXPECT_EQ(g_log->count(Level::Info, std::string("Starting audio capture: ") + device +
                                            ", 48000Hz, 2ch, " + format),
              1);
    std::vector<size_t> sizes;
    auto got = collect(rx, ref.size() + 8000, &sizes);
    capture.stop_capture();
    ASSERT_GE(got.size(), ref.size() + 8000);
    // One chunk per 1024-frame period at most, none empty (the filter fills in blocks).
    EXPECT_THAT(sizes, testing::Each(testing::AllOf(testing::Gt(0u), testing::Le(2 * 1024u))));

    // The stop sends what was still gathering or inside the filter before the queue closes:
    // K whole periods of 1024 frames come out as exactly floor(1024 K / 3) samples.
    auto rest = collect(rx, SIZE_MAX);
    EXPECT_TRUE(rx.finished());
    const size_t total = got.size() + rest.size();
    const size_t periods = (3 * total + 1023) / 1024;
    EXPECT_EQ(total, 1024 * periods / 3) << "total " << total;

    // Duration: the speech ends at the same 16 kHz sample.
    auto last_loud = [](const std::vector<int16_t>& s, size_t limit) {
        size_t last = 0;
        for (size_t i = 0; i < std::min(limit, s.size()); ++i) {
            if (std::abs(s[i]) > 500) last = i;
        }
        return last;
    };
    const size_t ref_end = last_loud(ref, ref.size());
    const size_t got_end = last_loud(got, got.size());
    EXPECT_NEAR(double(got_end), double(ref_end), 4.0);
    EXPECT_NEAR(double(ref.size()), speech_frames / 3.0, 2.0);
    // After the speech only the silence that follows it.
    for (size_t i = ref.size() + 100; i < got.size(); ++i) ASSERT_EQ(got[i], 0) << i;

    // Shape: normalised correlation over the whole speech.
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        xy += double(ref[i]) * got[i];
        xx += double(ref[i]) * ref[i];
        yy += double(got[i]) * got[i];
    }
    const double corr = xy / std::sqrt(xx * yy);
    EXPECT_GE(corr, 0.99) << "correlation " << corr;
    std::ostringstream corr_text;
    corr_text << std::setprecision(8) << corr;
    RecordProperty("correlation", corr_text.str());
}

INSTANTIATE_TEST_SUITE_P(Formats, SpeechCapture,
                         testing::Values(SpeechDevice{"mic", "I16"}, SpeechDevice{"floatmic", "F32"}),
                         [](const auto& info) { return std::string(info.param.format); });

TEST_F(AlsaCapture, FullQueueDropsNewChunksAndCaptureGoesOn) {
    const auto tone = tone_48k_stereo(2.0);
    use_inputs(tone);
    AudioCapture capture;
    auto [tx, rx] = zyq::channel<AudioChunk>(4096);
    ASSERT_TRUE(capture.start_capture(std::string("mic"), std::move(tx)));

    // Nobody reads: the queue fills up and stays at its bound.
    ASSERT_TRUE(eventually([&] { return rx.size() == 4096; }));
    EXPECT_EQ(rx.size(), 4096u);

    // The oldest chunks were kept: the first is what the file's first periods make.
    CaptureBuffer expect(2, 48000);
    std::optional<AudioChunk> first;
    for (size_t f = 0; !first && f + 1024 <= tone.size() / 2; f += 1024) {
        first = expect.push_i16(std::span(tone.data() + 2 * f, 2 * 1024));
    }
    auto got = rx.try_recv();
    ASSERT_TRUE(got && first);
    EXPECT_EQ(*got, *first);

    // The capture thread was never held up: room made now is filled again.
    for (int i = 0; i < 99; ++i) (void)rx.try_recv();
    EXPECT_TRUE(eventually([&] { return rx.size() == 4096; }));
    EXPECT_TRUE(capture.is_capturing());
    capture.stop_capture();
    EXPECT_EQ(g_log->count_prefix("Audio stream error"), 0);
}

TEST_F(AlsaCapture, SecondStartOnlyWarnsAndReleasesItsSender) {
    use_tone();
    AudioCapture capture;
    auto [tx1, rx1] = zyq::channel<AudioChunk>(4096);
    auto [tx2, rx2] = zyq::channel<AudioChunk>(4096);
    ASSERT_TRUE(capture.start_capture(std::string("mic"), std::move(tx1)));
    ASSERT_TRUE(capture.start_capture(std::string("floatmic"), std::move(tx2)));
    EXPECT_EQ(g_log->count(Level::Warn, "Already capturing"), 1);
    EXPECT_EQ(g_log->count_prefix("Starting audio capture"), 1);
    EXPECT_FALSE(rx2.recv_for(kWait));  // closed at once, never fed
    EXPECT_FALSE(collect(rx1, 16000).empty());  // the first stream runs on
    capture.stop_capture();
    capture.stop_capture();
    EXPECT_EQ(g_log->count(Level::Info, "Audio capture stopped"), 2);
    while (rx1.recv_for(kWait)) {}
    EXPECT_TRUE(rx1.finished());
}

// A device that never pauses (it reads /dev/zero, far faster than real time) still stops when
// asked, and the queue ends after what it delivered.
TEST_F(AlsaCapture, AStopEndsACaptureWhoseDeviceNeverPauses) {
    use_asoundrc("defaults.namehint.!basic off\n"
                 "pcm.zeromic { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \"/dev/zero\"; "
                 "format \"raw\" }\n");
    AudioCapture capture;
    auto [tx, rx] = zyq::channel<AudioChunk>(4096);
    ASSERT_TRUE(capture.start_capture(std::string("zeromic"), std::move(tx)));
    EXPECT_FALSE(collect(rx, 1).empty());
    capture.stop_capture();
    EXPECT_FALSE(capture.is_capturing());
    EXPECT_EQ(helpers_running(), 0);
    while (rx.recv_for(kWait)) {}
    EXPECT_TRUE(rx.finished());
}

TEST_F(AlsaCapture, FailedStartsLeaveCaptureIdle) {
    use_tone();
    AudioCapture capture;
    {
        auto [tx, rx] = zyq::channel<AudioChunk>(4096);
        auto started = capture.start_capture(std::string("mulawmic"), std::move(tx));
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message(), "Unsupported sample format: MU_LAW");
        EXPECT_EQ(g_log->count(Level::Info,
                               "Starting audio capture: mulawmic, 48000Hz, 2ch, MU_LAW"),
                  1);
        EXPECT_FALSE(capture.is_capturing());
        EXPECT_FALSE(rx.recv_for(kWait));  // the sender went with the failed attempt
    }
    // The next start opens again rather than believing a capture runs.
    auto [tx, rx] = zyq::channel<AudioChunk>(4096);
    ASSERT_TRUE(capture.start_capture(std::string("mic"), std::move(tx)));
    EXPECT_EQ(g_log->count(Level::Warn, "Already capturing"), 0);
    EXPECT_FALSE(collect(rx, 1).empty());
}

TEST_F(AlsaCapture, DefaultDeviceThatCannotOpenFails) {
    write_raw(path("tone.raw"), tone_48k_stereo(1.0));
    use_asoundrc(standard_rc(path("tone.raw"), path("tone.raw"), /*default_opens=*/false));
    for (std::optional<std::string> id : {std::optional<std::string>{}, std::optional<std::string>{"gone"}}) {
        AudioCapture capture;
        auto [tx, rx] = zyq::channel<AudioChunk>(4096);
        auto started = capture.start_capture(id, std::move(tx));
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message(), "Failed to get default input config");
        ASSERT_EQ(started.error().causes().size(), 1u);
        EXPECT_THAT(started.error().causes()[0], HasSubstr("No such file or directory"));
        EXPECT_FALSE(capture.is_capturing());
        EXPECT_FALSE(rx.recv_for(kWait));
    }
    EXPECT_EQ(g_log->count(Level::Warn, "Device not found, falling back to default: gone"), 1);
    EXPECT_EQ(g_log->count_prefix("Starting audio capture"), 0);
}

TEST_F(AlsaCapture, StreamErrorsAreLogged) {
    use_tone();
    AudioCapture capture;
    auto [tx, rx] = zyq::channel<AudioChunk>(4096);
    ASSERT_TRUE(capture.start_capture(std::string("failingmic"), std::move(tx)));
    EXPECT_TRUE(eventually([] {
        return g_log->count(Level::Error, "Audio stream error: Input/output error") >= 1;
    }));
    EXPECT_TRUE(capture.is_capturing());  // nothing else happens
    capture.stop_capture();
    while (rx.recv_for(kWait)) {}
    EXPECT_TRUE(rx.finished());
}

}  // namespace
