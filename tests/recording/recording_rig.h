#pragma once
// What the recording tests share: a speaking microphone (an ALSA `file` PCM that reads
// espeak-ng speech from a FIFO fed in real time), a fake notify-send that records its
// arguments, and a recording worker driven through its command queue and control cell.

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "recording/control_signal.h"
#include "recording/recording_command.h"
#include "recording/recording_worker.h"
#include "recording/shared_records.h"
#include "recording/ui_message.h"
#include "support/fake_commands.h"

namespace zyq::testing {

using namespace std::chrono_literals;

inline std::string run_capture(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// A private HOME with an .asoundrc: "mic" (and the default device) reads 48 kHz stereo
// 16-bit sound from a FIFO that a feeder thread fills with speech, then silence, at the
// given pace; "dyingmic" reads the same but fails after a few periods, like a device that is
// unplugged; "failingmic" opens but never delivers.
class SpeechMic {
public:
    explicit SpeechMic(double speed = 1.0) : speed_(speed) {
        const std::string dir = dir_.path().toStdString();
        const std::string wav = dir + "/speech.wav";
        speech_path_ = dir + "/speech.raw";
        fifo_ = dir + "/mic.fifo";
        std::system(("espeak-ng -w " + wav +
                     " 'Testing the recording, one two three. This is the second sentence.'")
                        .c_str());
        std::system(("sox " + wav + " -r 48000 -c 2 -b 16 -e signed-integer -t raw " + speech_path_).c_str());
        std::ifstream in(speech_path_, std::ios::binary);
        speech_.assign(std::istreambuf_iterator<char>(in), {});
        speech_.resize((speech_.size() + kPeriod - 1) / kPeriod * kPeriod, '\0');  // whole periods
        ::mkfifo(fifo_.c_str(), 0600);
        // Held open for reading and writing, so the PCM's open never blocks and never sees an end.
        fd_ = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
        std::string rc = R"(
defaults.namehint.!basic off
pcm.speechfifo { type file; slave.pcm "null"; file "/dev/null"; infile "FIFO"; format "raw"; hint.show off }
pcm.dyingfile { type file; slave.pcm "null"; file "/dev/full"; infile "FIFO"; format "raw"; hint.show off }
pcm.mic {
  type plug
  slave { pcm "speechfifo"; format S16_LE; rate 48000; channels 2 }
  hint { show on; description "Test microphone" }
}
pcm.dyingmic {
  type plug
  slave { pcm "dyingfile"; format S16_LE; rate 48000; channels 2 }
  hint { show on; description "Dying microphone" }
}
pcm.!default {
  type plug
  slave { pcm "speechfifo"; format S16_LE; rate 48000; channels 2 }
  hint { show on; description "Default" }
}
)";
        for (size_t p; (p = rc.find("FIFO")) != std::string::npos;) rc.replace(p, 4, fifo_);
        std::ofstream(dir + "/.asoundrc") << rc;
        setenv("HOME", dir.c_str(), 1);
        snd_config_update_free_global();
        feeder_ = std::thread([this] { feed(); });
    }

    ~SpeechMic() {
        stop_ = true;
        feeder_.join();
        ::close(fd_);
    }

    bool ok() const { return fd_ >= 0 && !speech_.empty(); }
    size_t speech_bytes() const { return speech_.size(); }
    std::string dir() const { return dir_.path().toStdString(); }

private:
    // Whole periods of 1024 frames (4096 bytes, 21.33 ms) of speech, then silence, at `speed`
    // times real time (0: as fast as read). The PCM fills a period it reads only in part with
    // silence, which would stretch the speech, so the last one is padded here instead.
    void feed() {
        const auto period_time = std::chrono::nanoseconds(1'000'000'000LL * 1024 / 48000);
        const std::string silence(kPeriod, '\0');
        size_t offset = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            const char* data = offset < speech_.size() ? speech_.data() + offset : silence.data();
            // At most PIPE_BUF: the write is whole or nothing.
            while (!stop_ && ::write(fd_, data, kPeriod) != ssize_t(kPeriod)) {
                std::this_thread::sleep_for(2ms);  // the pipe is full: nobody reads
            }
            offset += kPeriod;
            if (speed_ > 0) {
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period_time / speed_);
                std::this_thread::sleep_until(next);
            }
        }
    }

    static constexpr size_t kPeriod = 1024 * 4;  // 48 kHz stereo 16-bit

    QTemporaryDir dir_;
    double speed_;
    std::string speech_path_;
    std::string fifo_;
    std::string speech_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread feeder_;
};

// notify-send on PATH that records each call's arguments (each call's record is written
// whole, so calls running at once never mix). `fail` makes it write to standard error and
// exit 1.
class FakeNotifySend {
public:
    explicit FakeNotifySend(bool fail = false) {
        commands_.add("notify-send", fail ? "echo 'no server' >&2\nexit 1" : "exit 0");
    }

    // Every call's arguments.
    std::vector<std::vector<std::string>> calls() const { return commands_.calls("notify-send"); }
    // Summary and body of each call.
    std::vector<std::pair<std::string, std::string>> shown() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& c : calls()) {
            if (c.size() >= 10) out.emplace_back(c[8], c[9]);
        }
        return out;
    }

private:
    FakeCommands commands_;
};

// How late the focused window fetches each paste, by the paste's number from 0: the same for
// every paste (a busy machine or a slow window), or a schedule; nullopt: never, so the typer
// gives the paste up at its limit.
struct WindowTakes {
    using Schedule = std::function<std::optional<std::chrono::milliseconds>(size_t paste)>;
    WindowTakes(std::chrono::milliseconds each = 0ms) : of([each](size_t) { return std::optional(each); }) {}
    explicit WindowTakes(Schedule schedule) : of(std::move(schedule)) {}
    Schedule of;
};

// The clipboard and keyboard of a real typer, recorded: what is on the clipboard when V goes
// down with Control held is what the focused window gets. A paste takes as long as the
// typer's own waits make it (about 60 ms), and as long again as `window_takes` says for a
// window that fetches it late; no display is needed.
class PasteRecorder {
public:
    explicit PasteRecorder(WindowTakes window_takes = {}) : window_takes_(std::move(window_takes)) {}
    struct Span {
        std::chrono::steady_clock::time_point began, ended;
        std::string text;  // put on the clipboard
    };

    std::vector<std::string> pasted() const {
        std::lock_guard l(mutex_);
        return pasted_;
    }
    // When each text was pasted, in the same order.
    std::vector<std::chrono::steady_clock::time_point> pasted_at() const {
        std::lock_guard l(mutex_);
        return pasted_at_;
    }
    // From the text put on the clipboard to the window's fetch, for every paste begun.
    std::vector<Span> spans() const {
        std::lock_guard l(mutex_);
        return spans_;
    }
    // Waits until pred(pasted()) holds; false after the limit.
    bool wait(const std::function<bool(const std::vector<std::string>&)>& pred, std::chrono::milliseconds limit) {
        std::unique_lock l(mutex_);
        return changed_.wait_for(l, limit, [&] { return pred(pasted_); });
    }

    std::shared_ptr<typer::ClipboardAccess> clipboard(std::shared_ptr<PasteRecorder> self) {
        return std::make_shared<Clipboard>(std::move(self));
    }
    typer::SynthesizerFactory keyboard(std::shared_ptr<PasteRecorder> self) {
        return [self]() -> Result<std::unique_ptr<typer::KeySynthesizer>> {
            return std::unique_ptr<typer::KeySynthesizer>(std::make_unique<Keys>(self));
        };
    }

private:
    struct Clipboard : typer::ClipboardAccess {
        explicit Clipboard(std::shared_ptr<PasteRecorder> r) : rec(std::move(r)) {}
        Result<void> open() override { return {}; }
        Result<std::string> text() override { return Error("the clipboard holds no text"); }
        Result<void> set_text(const std::string& text) override {
            std::lock_guard l(rec->mutex_);
            rec->clipboard_ = text;
            rec->spans_.push_back({std::chrono::steady_clock::now(), {}, text});
            return {};
        }
        bool wait_until_read(std::chrono::milliseconds limit) override {
            const auto takes = rec->window_takes_.of(rec->fetches_++);
            std::this_thread::sleep_for(takes.value_or(limit));
            std::lock_guard l(rec->mutex_);
            rec->spans_.back().ended = std::chrono::steady_clock::now();
            return takes.has_value();
        }
        bool holds_own_text() override { return true; }
        void close() override {}
        std::shared_ptr<PasteRecorder> rec;
    };
    struct Keys : typer::KeySynthesizer {
        explicit Keys(std::shared_ptr<PasteRecorder> r) : rec(std::move(r)) {}
        Result<void> press(typer::Keysym key) override {
            {
                std::lock_guard l(rec->mutex_);
                if (key == typer::kControlL) rec->control_ = true;
                if (key == typer::char_keysym(U'v') && rec->control_) {
                    rec->pasted_.push_back(rec->clipboard_);
                    rec->pasted_at_.push_back(std::chrono::steady_clock::now());
                }
            }
            rec->changed_.notify_all();
            return {};
        }
        Result<void> release(typer::Keysym key) override {
            std::lock_guard l(rec->mutex_);
            if (key == typer::kControlL) rec->control_ = false;
            return {};
        }
        std::shared_ptr<PasteRecorder> rec;
    };

    const WindowTakes window_takes_;
    size_t fetches_ = 0;  // the typer's thread only
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string clipboard_;
    bool control_ = false;
    std::vector<std::string> pasted_;
    std::vector<std::chrono::steady_clock::time_point> pasted_at_;
    std::vector<Span> spans_;
};

// Where the worker's typer jobs go: to the test's own receiver, or to the real typer worker,
// with its paste deadline and its stop at the close, pasting into a PasteRecorder. The real
// typer runs with both text options off, so a text is pasted as the hub sent it.
enum class TyperKind { JobQueue, RealTyper };

// A recording worker on a thread of its own, with the window's side of its queues.
class WorkerRig {
public:
    explicit WorkerRig(bool english = true, app::SessionOptions session = {},
                       settings::AppSettings initial = {},
                       std::chrono::milliseconds device_open_limit = audio::kDeviceOpenLimit,
                       TyperKind typer_kind = TyperKind::JobQueue, WindowTakes window_takes = {}) {
        settings = app::SettingsRecord(std::move(initial));
        auto [ctx, crx] = app::recording_command_channel();
        commands = std::move(ctx);
        auto [utx, urx] = app::ui_message_channel();
        ui = std::move(urx);
        app::WorkerOptions options;
        options.session = std::move(session);
        options.device_open_limit = device_open_limit;
        auto typer_slot = std::make_shared<std::promise<Receiver<typer::TyperJob>>>();
        auto typer_ready = typer_slot->get_future();
        if (typer_kind == TyperKind::RealTyper) {
            pastes_ = std::make_shared<PasteRecorder>(std::move(window_takes));
            options.start_typer = [pastes = pastes_](Receiver<typer::TyperJob> jobs, std::shared_ptr<typer::PastePace> pace) {
                return std::jthread(typer::typer_worker, std::move(jobs), typer::TyperConfig{false, false},
                                    pastes->clipboard(pastes), pastes->keyboard(pastes), std::move(pace));
            };
        } else {
            options.start_typer = [typer_slot](Receiver<typer::TyperJob> jobs, std::shared_ptr<typer::PastePace>) {
                typer_slot->set_value(std::move(jobs));
                return std::jthread();
            };
        }
        thread = std::thread(app::recording_worker, std::move(crx), std::move(utx), sign_in, settings,
                             control, active, english, std::move(options));
        if (!pastes_) typer = typer_ready.get();
    }

    ~WorkerRig() { finish(); }

    void finish() {
        // A recording still running (a test that failed half-way) ends first, so the join
        // never waits for it.
        control.write(app::control::Stop{});
        commands.reset();
        if (thread.joinable()) thread.join();
    }

    void start() {
        control.write(app::control::Continue{});
        commands.send(app::RecordingCommand::Start);
    }
    void stop() {
        control.write(app::control::Stop{});
        commands.send(app::RecordingCommand::Stop);
    }

    // Collects window messages until one satisfies pred; false after the limit.
    bool ui_until(const std::function<bool(const app::UiMessage&)>& pred, std::chrono::milliseconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (auto m = ui.recv_until(deadline)) {
            messages.push_back(*m);
            if (pred(*m)) return true;
        }
        return false;
    }
    bool status_seen(const std::string& text, std::chrono::milliseconds limit = 20s) {
        return ui_until([&](const app::UiMessage& m) {
            auto* s = std::get_if<app::msg::Status>(&m);
            return s && s->text == text;
        }, limit);
    }
    bool recording_state_seen(bool value, std::chrono::milliseconds limit = 20s) {
        return ui_until([&](const app::UiMessage& m) {
            auto* s = std::get_if<app::msg::RecordingState>(&m);
            return s && s->recording == value;
        }, limit);
    }
    // Ends the worker and takes every window message it sent: once its thread has ended
    // nothing more can arrive.
    void finish_and_collect() {
        finish();
        ui_until([](const app::UiMessage&) { return false; }, 0ms);
    }

    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        for (auto& m : messages)
            if (auto* s = std::get_if<app::msg::Status>(&m)) out.push_back(s->text);
        return out;
    }
    std::vector<std::string> recognized_texts() const {
        std::vector<std::string> out;
        for (auto& m : messages)
            if (auto* s = std::get_if<app::msg::RecognizedText>(&m)) out.push_back(s->text);
        return out;
    }

    // TypeText jobs that arrive within the time, after those taken before; with the real
    // typer, what it has pasted by then.
    std::vector<std::string> typed(std::chrono::milliseconds wait = 0ms) {
        if (pastes_) {
            std::this_thread::sleep_for(wait);
            return pastes_->pasted();
        }
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (typer) {
            auto job = typer.recv_until(deadline);
            if (!job) break;
            take(*job);
        }
        return typed_;
    }
    // With the real typer: when each text was pasted, in the order of typed().
    std::vector<std::chrono::steady_clock::time_point> pasted_at() const { return pastes_->pasted_at(); }
    // With the real typer: every paste's span.
    std::vector<PasteRecorder::Span> paste_spans() const { return pastes_->spans(); }
    // The paste deadline each typed text carried, in the same order.
    const std::vector<std::shared_ptr<const typer::PasteDeadline>>& paste_deadlines() const { return until_; }
    // Waits until `text` has been typed.
    bool typed_text(const std::string& text, std::chrono::milliseconds limit = 10s) {
        if (pastes_) {
            return pastes_->wait([&](const std::vector<std::string>& pasted) {
                return std::find(pasted.begin(), pasted.end(), text) != pasted.end();
            }, limit);
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (auto& t : typed_)
                if (t == text) return true;
            if (!typer) return false;
            auto job = typer.recv_until(deadline);
            if (!job) return false;
            take(*job);
        }
    }
    void take(const typer::TyperJob& job) {
        if (auto* t = std::get_if<typer::TypeText>(&job)) {
            typed_.push_back(t->text);
            until_.push_back(t->until);
        }
    }

    app::CommandSender commands;
    app::UiReceiver ui;
    app::ControlCell control = app::make_control_cell();
    app::RecordingActive active = app::make_recording_active();
    app::SignInTokens sign_in{std::nullopt};
    app::SettingsRecord settings;
    Receiver<typer::TyperJob> typer;
    std::vector<app::UiMessage> messages;
    std::thread thread;

private:
    std::shared_ptr<PasteRecorder> pastes_;
    std::vector<std::string> typed_;
    std::vector<std::shared_ptr<const typer::PasteDeadline>> until_;
};

}  // namespace zyq::testing
