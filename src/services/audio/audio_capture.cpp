#include "services/audio/audio_capture.h"

#include <algorithm>
#include <span>

#include "logging/log.h"
#include "services/audio/alsa_pcm.h"
#include "services/audio/convert.h"

namespace zyq::audio {

namespace {

// What the capture thread's callbacks share for one stream.
struct StreamState {
    StreamState(uint16_t channels, uint32_t rate, Sender<AudioChunk> tx)
        : buffer(channels, rate), sender(std::move(tx)) {}

    // The stream's end (stop, or a device that failed): what is still gathered and what the
    // filter holds go out as a last chunk before the queue's sending end closes, so the
    // last words are not cut off.
    ~StreamState() { deliver(buffer.finish()); }

    void deliver(std::optional<AudioChunk> chunk) {
        // Never wait: a full or closed queue drops the chunk, capture goes on.
        if (chunk) (void)sender.try_send(*chunk);
    }

    // Only the capture thread touches these, one callback at a time.
    CaptureBuffer buffer;
    Sender<AudioChunk> sender;
};

void report_stream_error(const std::string& err) {
    ZYQ_ERROR(kTarget, "Audio stream error: {err}", {"err", err});
}

void warn_not_listed(const Error& e) {
    ZYQ_WARN(kTarget, "Audio devices could not be listed: {e}", {"e", e.full()});
}

void warn_not_opened(const std::string& name, std::chrono::milliseconds limit) {
    ZYQ_WARN(kTarget, "Device did not open within {limit_ms} ms, skipped: {id}",
             {"limit_ms", static_cast<long long>(limit.count())}, {"id", name});
}

}  // namespace

AudioCapture::AudioCapture(std::chrono::milliseconds open_limit) : open_limit_(open_limit) {}

AudioCapture::~AudioCapture() { stop_capture(); }

DeviceList AudioCapture::list_devices() { return list_input_devices({}, open_limit_); }

DeviceListing::DeviceListing(std::stop_token stop, std::chrono::milliseconds open_limit)
    : thread_([this, open_limit](std::stop_token own) {
          devices_ = list_input_devices(std::move(own), open_limit, warnings_);
      }) {
    forward_stop_.emplace(std::move(stop), [this] { thread_.request_stop(); });
}

DeviceList DeviceListing::take() {
    if (thread_.joinable()) thread_.join();
    for (const auto& warn : warnings_) warn();
    warnings_.clear();
    return std::move(devices_);
}

DeviceList list_input_devices(std::stop_token stop, std::chrono::milliseconds open_limit) {
    std::vector<std::function<void()>> warnings;
    auto listed = list_input_devices(std::move(stop), open_limit, warnings);
    for (const auto& warn : warnings) warn();
    return listed;
}

DeviceList list_input_devices(std::stop_token stop, std::chrono::milliseconds open_limit,
                              std::vector<std::function<void()>>& warnings) {
    DeviceList listed;
    auto names = alsa::hinted_device_names(open_limit, stop);
    std::vector<alsa::Probe> probes;
    if (!names) {
        listed.complete = false;
        if (names.error().kind() != ErrorKind::Cancelled) {
            warnings.push_back([e = names.error()] { warn_not_listed(e); });
        }
    } else if (auto probed = alsa::probe_capture(*names, open_limit, stop, &probes)) {
        probes = std::move(*probed);
        // A stop ends the probe with the devices not answered by then left out.
        listed.complete = !stop.stop_requested();
    } else {
        // What was answered before the helper failed still counts; the rest are left out.
        listed.complete = false;
        warnings.push_back([e = probed.error().full()] {
            ZYQ_WARN(kTarget, "Audio devices could not all be opened: {e}", {"e", e});
        });
    }
    for (size_t i = 0; i < probes.size(); ++i) {
        const std::string& name = (*names)[i];
        if (probes[i] == alsa::Probe::TimedOut) {
            warnings.push_back([name, open_limit] { warn_not_opened(name, open_limit); });
            // It may open later (a headset still connecting at login): the list is not whole.
            listed.complete = false;
        }
        if (probes[i] == alsa::Probe::Capture) {
            listed.devices.push_back(AudioDevice{name, name, name == alsa::kDefaultDevice});
        }
    }
    if (listed.devices.empty()) listed.devices = {AudioDevice{"none", "No audio devices found", false}};
    return listed;
}

Result<void> AudioCapture::start_capture(std::optional<std::string> device_id, Sender<AudioChunk> sender,
                                         std::stop_token stop) {
    auto started = start(std::move(device_id), std::move(sender), std::move(stop));
    // Whoever shows the error shows its outermost message alone; the cause (a capture helper
    // that cannot be started, a device that did not open) is in the log.
    if (!started && started.error().kind() != ErrorKind::Cancelled) {
        ZYQ_WARN(kTarget, "Audio capture could not start: {e}", {"e", started.error().full()});
    }
    return started;
}

Result<void> AudioCapture::start(std::optional<std::string> device_id, Sender<AudioChunk> sender,
                                 std::stop_token stop) {
    if (capturing_.load()) {
        ZYQ_WARN(kTarget, "Already capturing");
        return {};
    }

    // Only a listed device is opened, on its own; one that cannot capture or has not opened
    // within the limit is not found, and the default device is opened instead.
    std::string device = alsa::kDefaultDevice;
    std::optional<Result<std::unique_ptr<alsa::InputStream>>> opened;
    std::optional<Error> not_listed;
    if (device_id) {
        bool listed = false;
        if (auto hinted = alsa::hinted_device_names(open_limit_, stop)) {
            listed = std::find(hinted->begin(), hinted->end(), *device_id) != hinted->end();
        } else if (hinted.error().kind() == ErrorKind::Cancelled) {
            return std::move(hinted).error();
        } else {
            not_listed = std::move(hinted).error();
        }
        if (listed) {
            auto saved = alsa::InputStream::open(*device_id, open_limit_, stop);
            const ErrorKind failure = saved ? ErrorKind::Unspecified : saved.error().kind();
            if (failure == ErrorKind::Cancelled) return std::move(saved).error();
            if (failure == ErrorKind::TimedOut) warn_not_opened(*device_id, open_limit_);
            if (saved || (failure != ErrorKind::TimedOut && failure != ErrorKind::NotFound)) {
                // Opened, or it opens but gives no configuration: that device's own error.
                device = *device_id;
                opened = std::move(saved);
            }
        }
    }
    const bool fell_back = device_id && !opened;
    if (!opened) opened = alsa::InputStream::open(device, open_limit_, stop);
    if (fell_back) {
        // Told once the default device has answered: when it fails too, the start's own warning
        // says why, and a helper that fails is not named twice.
        if (not_listed && (*opened || opened->error().kind() == ErrorKind::Cancelled)) warn_not_listed(*not_listed);
        ZYQ_WARN(kTarget, "Device not found, falling back to default: {id}", {"id", *device_id});
    }
    if (!*opened) return std::move(*opened).error().context("Failed to get default input config");
    std::unique_ptr<alsa::InputStream> stream = std::move(**opened);
    const alsa::InputConfig& config = stream->config();

    ZYQ_INFO(kTarget,
             "Starting audio capture: {device_name}, {source_sample_rate}Hz, {source_channels}ch, "
             "{format:?}",
             {"device_name", device}, {"source_sample_rate", config.sample_rate},
             {"source_channels", static_cast<unsigned>(config.channels)},
             {"format", log::Value::name(config.format_name)});

    auto state = std::make_shared<StreamState>(config.channels, config.sample_rate, std::move(sender));
    if (const auto& err = state->buffer.resampler().error()) {
        return Error(*err).context("Failed to create the resampler");
    }
    alsa::InputStream::DataFn data;
    const char* failed = nullptr;
    switch (config.type) {
        case alsa::SampleType::I16:
            data = [state](const void* samples, size_t n) {
                state->deliver(state->buffer.push_i16(std::span(static_cast<const int16_t*>(samples), n)));
            };
            failed = "Failed to build i16 input stream";
            break;
        case alsa::SampleType::F32:
            data = [state](const void* samples, size_t n) {
                state->deliver(state->buffer.push_f32(std::span(static_cast<const float*>(samples), n)));
            };
            failed = "Failed to build f32 input stream";
            break;
        case alsa::SampleType::Other:
            return Error("Unsupported sample format: " + config.format_name);
    }
    // The stream's callbacks hold the only other reference then.
    state.reset();
    if (auto built = stream->build(std::move(data), report_stream_error, open_limit_, stop); !built) {
        return std::move(built).error().context(failed);
    }
    stream->play();

    std::unique_ptr<alsa::InputStream> previous;
    {
        std::lock_guard lock(stream_mutex_);
        previous = std::exchange(stream_, std::move(stream));
    }
    previous.reset();
    capturing_.store(true);
    return {};
}

void AudioCapture::stop_capture() {
    capturing_.store(false);
    {
        std::lock_guard lock(stream_mutex_);
        // Joins the capture thread; its callbacks never take this lock.
        stream_.reset();
    }
    ZYQ_INFO(kTarget, "Audio capture stopped");
}

}  // namespace zyq::audio
