#include "services/audio/alsa_pcm.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "process/run.h"
#include "services/audio/alsa_open.h"

namespace zyq::audio::alsa {

namespace {

Error alsa_error(const char* function, int err) {
    return Error(std::string("ALSA function '") + function + "' failed: " + snd_strerror(err));
}

Result<PcmHandle> open_capture(const std::string& name) {
    PcmHandle pcm;
    const int err = open_for_capture(name.c_str(), pcm);
    if (err < 0) return alsa_error("snd_pcm_open", err);
    return pcm;
}

Result<HwParams> any_params(snd_pcm_t* pcm) {
    HwParams params;
    const char* failed = nullptr;
    const int err = interleaved_params(pcm, params, failed);
    if (err < 0) return alsa_error(failed, err);
    return params;
}

// Native-endian names of the sample formats the program knows by name.
struct NamedFormat {
    snd_pcm_format_t format;
    const char* name;
    SampleType type;
};
constexpr NamedFormat kNamedFormats[] = {
    {SND_PCM_FORMAT_S16, "I16", SampleType::I16},  {SND_PCM_FORMAT_FLOAT, "F32", SampleType::F32},
    {SND_PCM_FORMAT_S32, "I32", SampleType::Other}, {SND_PCM_FORMAT_S8, "I8", SampleType::Other},
    {SND_PCM_FORMAT_U8, "U8", SampleType::Other},   {SND_PCM_FORMAT_U16, "U16", SampleType::Other},
    {SND_PCM_FORMAT_U32, "U32", SampleType::Other}, {SND_PCM_FORMAT_FLOAT64, "F64", SampleType::Other},
};

Result<snd_pcm_format_t> choose_format(snd_pcm_hw_params_t* params) {
    snd_pcm_format_mask_t* mask = nullptr;
    snd_pcm_format_mask_alloca(&mask);
    snd_pcm_hw_params_get_format_mask(params, mask);
    for (const auto& f : kNamedFormats) {
        if (snd_pcm_format_mask_test(mask, f.format)) return f.format;
    }
    for (int f = 0; f <= SND_PCM_FORMAT_LAST; ++f) {
        if (snd_pcm_format_mask_test(mask, static_cast<snd_pcm_format_t>(f))) {
            return static_cast<snd_pcm_format_t>(f);
        }
    }
    return Error("the device offers no sample format");
}

void describe_format(snd_pcm_format_t format, InputConfig& config) {
    for (const auto& f : kNamedFormats) {
        if (f.format == format) {
            config.format_name = f.name;
            config.type = f.type;
            return;
        }
    }
    const char* name = snd_pcm_format_name(format);
    config.format_name = name ? name : "unknown";
    config.type = SampleType::Other;
}

constexpr snd_pcm_uframes_t kPeriodFrames = 1024;

// Why a child process: a thread stuck in open(2) on a FIFO could be got out by a signal, but one
// waiting inside a plugin for its sound server (a condition variable) cannot, and a thread that
// cannot be got out cannot be joined. A child is killed whatever it waits on, and its opens touch
// nothing of this process: not Qt, not a running capture. A program of its own that links only
// libasound, since starting this one again costs ten times longer.
constexpr const char* kProbeProgram = "zyq-capture-probe";

// Beside the running program, where the build and an installation put it; a test or benchmark
// elsewhere in the build tree takes the build's own.
std::string probe_program() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto beside = self.parent_path() / kProbeProgram;
        if (std::filesystem::is_regular_file(beside, ec)) return beside.string();
    }
    return ZYQ_CAPTURE_PROBE_BUILT;
}

}  // namespace

Result<std::vector<std::string>> hinted_device_names() {
    silence_library();
    void** hints = nullptr;
    int err = snd_device_name_hint(-1, "pcm", &hints);
    if (err < 0) return alsa_error("snd_device_name_hint", err);
    std::vector<std::string> names;
    for (void** h = hints; *h; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* ioid = snd_device_name_get_hint(*h, "IOID");
        bool output_only = ioid && std::strcmp(ioid, "Output") == 0;
        if (name && !output_only) names.emplace_back(name);
        std::free(name);
        std::free(ioid);
    }
    snd_device_name_free_hint(hints);
    return names;
}

Result<std::vector<Probe>> probe_capture(const std::vector<std::string>& names, std::chrono::milliseconds limit,
                                         std::stop_token stop) {
    std::vector<Probe> probes(names.size(), Probe::NoCapture);
    if (names.empty()) return probes;
    std::vector<std::string> args{std::to_string(::getpid())};
    args.insert(args.end(), names.begin(), names.end());
    const process::Outcome outcome = process::run(probe_program(), args, limit, 64 * 1024, std::move(stop));
    if (outcome.spawn_error != 0) {
        return Error(std::string("Failed to start the capture probe: ") + std::strerror(outcome.spawn_error));
    }
    std::vector<bool> answered(names.size(), false);
    std::istringstream lines(outcome.out);
    size_t index = 0;
    int capable = 0;
    while (lines >> index >> capable) {
        if (index >= names.size()) continue;
        answered[index] = true;
        probes[index] = capable == 1 ? Probe::Capture : Probe::NoCapture;
    }
    for (size_t i = 0; i < names.size(); ++i)
        if (!answered[i] && outcome.timed_out) probes[i] = Probe::TimedOut;
    return probes;
}

Result<InputConfig> default_input_config(const std::string& name) {
    silence_library();
    auto pcm = open_capture(name);
    if (!pcm) return std::move(pcm).error();
    auto params = any_params(pcm->get());
    if (!params) return std::move(params).error();
    snd_pcm_t* p = pcm->get();
    snd_pcm_hw_params_t* hw = params->get();

    auto format = choose_format(hw);
    if (!format) return std::move(format).error();
    int err = snd_pcm_hw_params_set_format(p, hw, *format);
    if (err < 0) return alsa_error("snd_pcm_hw_params_set_format", err);

    unsigned cmin = 0;
    unsigned cmax = 0;
    snd_pcm_hw_params_get_channels_min(hw, &cmin);
    snd_pcm_hw_params_get_channels_max(hw, &cmax);
    if (cmin == 0) cmin = 1;
    if (cmin > UINT16_MAX || cmax < cmin) return Error("the device offers no usable channel count");
    unsigned channels = (cmin <= 2 && cmax >= 2) ? 2 : cmin;
    err = snd_pcm_hw_params_set_channels(p, hw, channels);
    if (err < 0) return alsa_error("snd_pcm_hw_params_set_channels", err);

    unsigned rate = 0;
    if (snd_pcm_hw_params_test_rate(p, hw, 48000, 0) == 0) {
        rate = 48000;
    } else if (snd_pcm_hw_params_test_rate(p, hw, 44100, 0) == 0) {
        rate = 44100;
    } else {
        rate = 48000;
        int dir = 0;
        err = snd_pcm_hw_params_set_rate_near(p, hw, &rate, &dir);
        if (err < 0) return alsa_error("snd_pcm_hw_params_set_rate_near", err);
    }
    if (rate == 0) return Error("the device offers no usable sample rate");

    InputConfig config;
    config.channels = static_cast<uint16_t>(channels);
    config.sample_rate = rate;
    config.alsa_format = *format;
    describe_format(*format, config);
    return config;
}

struct InputStream::Impl {
    PcmHandle pcm;
    int wake_fd = -1;
    size_t channels = 0;
    snd_pcm_uframes_t period = kPeriodFrames;
    std::vector<std::byte> buffer;
    DataFn data;
    ErrorFn error;
    std::atomic<bool> stop{false};
    std::thread thread;

    void run();
    void wait_ready(std::vector<pollfd>& fds, int pcm_fds);
};

void InputStream::Impl::wait_ready(std::vector<pollfd>& fds, int pcm_fds) {
    for (auto& f : fds) f.revents = 0;
    // A PCM without poll descriptors is polled for data every few milliseconds.
    int r = ::poll(fds.data(), fds.size(), pcm_fds > 0 ? -1 : 5);
    if (r <= 0 || pcm_fds == 0) return;
    unsigned short revents = 0;
    snd_pcm_poll_descriptors_revents(pcm.get(), fds.data(), static_cast<unsigned>(pcm_fds),
                                     &revents);
}

void InputStream::Impl::run() {
    snd_pcm_t* p = pcm.get();
    int count = snd_pcm_poll_descriptors_count(p);
    std::vector<pollfd> fds(count > 0 ? count + 1 : 1);
    int pcm_fds = 0;
    if (count > 0) pcm_fds = snd_pcm_poll_descriptors(p, fds.data(), count);
    fds[pcm_fds] = pollfd{wake_fd, POLLIN, 0};
    fds.resize(pcm_fds + 1);

    while (!stop.load(std::memory_order_acquire)) {
        snd_pcm_sframes_t n = snd_pcm_readi(p, buffer.data(), period);
        if (n > 0) {
            data(buffer.data(), static_cast<size_t>(n) * channels);
            continue;
        }
        if (n == 0 || n == -EAGAIN) {
            wait_ready(fds, pcm_fds);
            continue;
        }
        error(snd_strerror(static_cast<int>(n)));
        // Overruns and suspends recover; anything else (device gone, I/O error) ends
        // reading. The data callback goes with it, so the chunk queue's reader sees its end.
        if (snd_pcm_recover(p, static_cast<int>(n), 1) < 0) {
            data = nullptr;
            return;
        }
    }
}

InputStream::InputStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<InputStream>> InputStream::build(const std::string& name,
                                                        const InputConfig& config, DataFn data,
                                                        ErrorFn error) {
    silence_library();
    if (config.channels == 0 || config.sample_rate == 0) {
        return Error("invalid stream configuration: no channels or no sample rate");
    }
    auto pcm = open_capture(name);
    if (!pcm) return std::move(pcm).error();
    auto params = any_params(pcm->get());
    if (!params) return std::move(params).error();
    snd_pcm_t* p = pcm->get();
    snd_pcm_hw_params_t* hw = params->get();
    auto format = static_cast<snd_pcm_format_t>(config.alsa_format);
    int err = snd_pcm_hw_params_set_format(p, hw, format);
    if (err < 0) return alsa_error("snd_pcm_hw_params_set_format", err);
    err = snd_pcm_hw_params_set_channels(p, hw, config.channels);
    if (err < 0) return alsa_error("snd_pcm_hw_params_set_channels", err);
    err = snd_pcm_hw_params_set_rate(p, hw, config.sample_rate, 0);
    if (err < 0) return alsa_error("snd_pcm_hw_params_set_rate", err);
    snd_pcm_uframes_t period = kPeriodFrames;
    int dir = 0;
    err = snd_pcm_hw_params_set_period_size_near(p, hw, &period, &dir);
    if (err < 0) return alsa_error("snd_pcm_hw_params_set_period_size_near", err);
    snd_pcm_uframes_t buffer_frames = period * 4;
    err = snd_pcm_hw_params_set_buffer_size_near(p, hw, &buffer_frames);
    if (err < 0) return alsa_error("snd_pcm_hw_params_set_buffer_size_near", err);
    err = snd_pcm_hw_params(p, hw);
    if (err < 0) return alsa_error("snd_pcm_hw_params", err);
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    if (period == 0) period = kPeriodFrames;

    ssize_t width = snd_pcm_format_physical_width(format);
    if (width <= 0 || width % 8 != 0) return Error("unsupported sample width");

    auto impl = std::make_unique<Impl>();
    impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wake_fd < 0) return Error(std::string("eventfd failed: ") + std::strerror(errno));
    impl->pcm = std::move(*pcm);
    impl->channels = config.channels;
    impl->period = period;
    impl->buffer.resize(static_cast<size_t>(period) * config.channels * (width / 8));
    impl->data = std::move(data);
    impl->error = std::move(error);
    return std::unique_ptr<InputStream>(new InputStream(std::move(impl)));
}

void InputStream::play() {
    if (impl_->thread.joinable()) return;
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

InputStream::~InputStream() {
    if (!impl_) return;
    impl_->stop.store(true, std::memory_order_release);
    uint64_t one = 1;
    if (impl_->wake_fd >= 0) (void)!::write(impl_->wake_fd, &one, sizeof one);
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->pcm.reset();
    if (impl_->wake_fd >= 0) ::close(impl_->wake_fd);
    // The callbacks, and the queue end they hold, go with impl_.
}

}  // namespace zyq::audio::alsa
