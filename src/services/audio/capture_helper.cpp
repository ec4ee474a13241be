// The capture helper, a program of its own beside zyq (`zyq-capture`, capture_wire.h says how
// it is spoken to): every call into the sound library, the device listing included, runs here,
// where a crash or an open that never returns costs the helper and not the program. It links
// nothing but libasound, so it starts in milliseconds.
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/audio/alsa_open.h"
#include "services/audio/capture_wire.h"

namespace {

using namespace zyq::audio;
using Clock = std::chrono::steady_clock;

bool write_all(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

std::mutex g_out;

// One write per line, under a lock: lines of threads that end together never mix.
void say(const std::string& line) {
    std::lock_guard lock(g_out);
    write_all(line + "\n");
}

int list() {
    std::vector<std::string> names;
    if (const std::string err = alsa::hinted_names(names); !err.empty()) {
        say("! " + wire::to_hex(err));
        return 1;
    }
    for (const auto& name : names) say("N " + wire::to_hex(name));
    return 0;
}

// Names of one sound card (hw:, plughw:, sysdefault:, a default built on them) share its input,
// which takes one open at a time: a second open while the first is held is refused as busy. So
// the devices are opened one after another, as far as they answer. One that has not answered
// after kOverlapAfter no longer holds the rest back (its open may never return): the next one
// begins beside it. A device refused while another open ran beside it is asked again on its own
// at the end, so the answers are those of opening the names one after another. Each device has
// the limit from its own begin.
constexpr auto kOverlapAfter = std::chrono::milliseconds(50);

struct Attempt {
    size_t index = 0;
    Clock::time_point begun;
    bool overlapped = false;
    bool done = false;
    bool capable = false;
};

class Prober {
public:
    Prober(std::vector<std::string> names, std::chrono::milliseconds limit) : names_(std::move(names)), limit_(limit) {}

    void run() {
        std::vector<size_t> retry;
        std::unique_lock lock(mutex_);
        size_t next = 0;
        while (next < names_.size() || !in_flight_.empty()) {
            settle(retry);
            const auto now = Clock::now();
            const bool free = in_flight_.empty() || now - in_flight_.back()->begun >= kOverlapAfter;
            if (next < names_.size() && free) {
                begin(next++);
                continue;
            }
            if (next == names_.size() && in_flight_.empty()) break;
            auto wake = in_flight_.front()->begun + limit_;
            for (const auto& a : in_flight_) wake = std::min(wake, a->begun + limit_);
            if (next < names_.size()) wake = std::min(wake, in_flight_.back()->begun + kOverlapAfter);
            changed_.wait_until(lock, wake);
        }
        // Nothing runs beside a second try, so settling it always gives its answer.
        for (size_t index : retry) {
            begin(index);
            std::vector<size_t> none;
            while (!in_flight_.empty()) {
                settle(none);
                if (!in_flight_.empty()) changed_.wait_until(lock, in_flight_.front()->begun + limit_);
            }
        }
    }

private:
    // Called with the lock held.
    void begin(size_t index) {
        auto attempt = std::make_shared<Attempt>();
        attempt->index = index;
        attempt->begun = Clock::now();
        if (!in_flight_.empty()) {
            attempt->overlapped = true;
            for (auto& other : in_flight_) other->overlapped = true;
        }
        in_flight_.push_back(attempt);
        say("B " + std::to_string(index));
        // Left running at the process's exit should the open never return: nothing here can
        // get a thread out of such an open, and the process ends with it.
        std::thread([this, attempt, name = names_[index]] {
            const bool capable = alsa::capture_capable(name.c_str());
            std::lock_guard l(mutex_);
            attempt->done = true;
            attempt->capable = capable;
            changed_.notify_all();
        }).detach();
    }

    // Gives the final answers of the attempts that ended or ran out of time; refusals with
    // another open beside them go to `retry`. Called with the lock held.
    void settle(std::vector<size_t>& retry) {
        const auto now = Clock::now();
        for (auto it = in_flight_.begin(); it != in_flight_.end();) {
            const Attempt& a = **it;
            if (a.done && (a.capable || !a.overlapped)) {
                say(std::to_string(a.index) + (a.capable ? " 1" : " 0"));
            } else if (a.done) {
                retry.push_back(a.index);
            } else if (now - a.begun >= limit_) {
                say(std::to_string(a.index) + " T");
            } else {
                ++it;
                continue;
            }
            it = in_flight_.erase(it);
        }
    }

    const std::vector<std::string> names_;
    const std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Attempt>> in_flight_;
};

int probe(int argc, char** argv) {
    if (argc < 4) return 2;
    const long limit = std::strtol(argv[3], nullptr, 10);
    if (limit <= 0) return 2;
    std::vector<std::string> names(argv + 4, argv + argc);
    Prober prober(std::move(names), std::chrono::milliseconds(limit));
    prober.run();
    // Opens that never returned hold threads that cannot be joined: leave without waiting.
    std::_Exit(0);
}

bool send(wire::Frame kind, const std::string& payload) {
    return write_all(wire::header(kind, uint32_t(payload.size())) + payload);
}

// Waits for the byte that starts reading; false at the end of the input.
bool wait_for_start() {
    char go = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &go, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1;
    }
}

int capture(const char* name) {
    alsa::PcmHandle pcm;
    alsa::HwParams params;
    if (std::string err = alsa::open_capture(name, pcm, params); !err.empty()) {
        send(wire::Frame::NotCapable, err);
        return 1;
    }
    alsa::ChosenConfig config;
    if (std::string err = alsa::choose_config(pcm.get(), params.get(), config); !err.empty()) {
        send(wire::Frame::ConfigFailed, err);
        return 1;
    }
    send(wire::Frame::Config, std::to_string(config.channels) + " " + std::to_string(config.rate) + " " +
                                  std::to_string(int(config.format)) + " " + config.format_name);
    snd_pcm_uframes_t period = 1024;
    if (std::string err = alsa::set_up_stream(pcm.get(), config, period); !err.empty()) {
        send(wire::Frame::BuildFailed, err);
        return 1;
    }
    if (!send(wire::Frame::Ready, {}) || !wait_for_start()) return 0;

    snd_pcm_t* p = pcm.get();
    const size_t frame_bytes = size_t(snd_pcm_format_physical_width(config.format) / 8) * config.channels;
    std::string buffer(frame_bytes * period, '\0');
    const int count = snd_pcm_poll_descriptors_count(p);
    std::vector<pollfd> fds(count > 0 ? count + 1 : 1);
    int pcm_fds = count > 0 ? snd_pcm_poll_descriptors(p, fds.data(), unsigned(count)) : 0;
    if (pcm_fds < 0) pcm_fds = 0;
    fds[pcm_fds] = pollfd{STDIN_FILENO, POLLIN, 0};
    fds.resize(size_t(pcm_fds) + 1);
    for (;;) {
        const snd_pcm_sframes_t n = snd_pcm_readi(p, buffer.data(), period);
        if (n > 0) {
            if (!send(wire::Frame::Data, buffer.substr(0, size_t(n) * frame_bytes))) return 0;
        } else if (n == 0 || n == -EAGAIN) {
            for (auto& f : fds) f.revents = 0;
            // A PCM without poll descriptors is polled for data every few milliseconds.
            const int r = ::poll(fds.data(), fds.size(), pcm_fds > 0 ? -1 : 5);
            if (r < 0 && errno != EINTR) return 1;
            if (r > 0 && pcm_fds > 0) {
                unsigned short revents = 0;
                snd_pcm_poll_descriptors_revents(p, fds.data(), unsigned(pcm_fds), &revents);
            }
        } else {
            send(wire::Frame::StreamError, snd_strerror(int(n)));
            // Overruns and suspends recover; anything else (device gone, I/O error) ends
            // reading, and the end of the output tells the program.
            if (snd_pcm_recover(p, int(n), 1) < 0) return 1;
        }
        // Anything on the input, or its end, stops the capture.
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, 0) > 0) return 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    // Ends with the thread that started it, should that thread's process die without collecting
    // it; one whose parent is already gone ends here.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::to_string(::getppid()) != argv[1]) return 1;
    alsa::silence_library();
    const std::string mode = argv[2];
    if (mode == wire::kList) return list();
    if (mode == wire::kProbe) return probe(argc, argv);
    if (mode == wire::kCapture && argc == 4) return capture(argv[3]);
    return 2;
}
