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

void warn_not_opened(const std::string& name, std::chrono::milliseconds limit) {
    ZYQ_WARN(kTarget, "Device did not open within {limit_ms} ms, skipped: {id}",
             {"limit_ms", static_cast<long long>(limit.count())}, {"id", name});
}

}  // namespace

AudioCapture::AudioCapture(std::chrono::milliseconds open_limit) : open_limit_(open_limit) {}

AudioCapture::~AudioCapture() { stop_capture(); }

std::vector<AudioDevice> AudioCapture::list_devices() { return list_input_devices({}, open_limit_); }

DeviceListing::DeviceListing(std::stop_token stop, std::chrono::milliseconds open_limit)
    : thread_([this, open_limit](std::stop_token own) { devices_ = list_input_devices(std::move(own), open_limit); }) {
    forward_stop_.emplace(std::move(stop), [this] { thread_.request_stop(); });
}

std::vector<AudioDevice> DeviceListing::take() {
    if (thread_.joinable()) thread_.join();
    return std::move(devices_);
}

std::vector<AudioDevice> list_input_devices(std::stop_token stop, std::chrono::milliseconds open_limit) {
    std::vector<AudioDevice> devices;
    auto names = alsa::hinted_device_names();
    auto probes = names ? alsa::probe_capture(*names, open_limit, std::move(stop)) : std::move(names).error();
    for (size_t i = 0; probes && i < probes->size(); ++i) {
        const std::string& name = (*names)[i];
        if ((*probes)[i] == alsa::Probe::TimedOut) warn_not_opened(name, open_limit);
        if ((*probes)[i] == alsa::Probe::Capture)
            devices.push_back(AudioDevice{name, name, name == alsa::kDefaultDevice});
    }
    if (devices.empty()) return {AudioDevice{"none", "No audio devices found", false}};
    return devices;
}

Result<void> AudioCapture::start_capture(std::optional<std::string> device_id,
                                         Sender<AudioChunk> sender) {
    if (capturing_.load()) {
        ZYQ_WARN(kTarget, "Already capturing");
        return {};
    }

    // The saved device and the default one are probed side by side first, within the open
    // limit, so that a device whose open never returns is never opened here: the saved one
    // then counts as not found, the default one (when it is the one chosen) as unable to open.
    bool listed = false;
    if (device_id) {
        auto hinted = alsa::hinted_device_names();
        listed = hinted && std::find(hinted->begin(), hinted->end(), *device_id) != hinted->end();
    }
    // The default device last: probes->back() is its answer.
    std::vector<std::string> names;
    if (listed && *device_id != alsa::kDefaultDevice) names.push_back(*device_id);
    names.emplace_back(alsa::kDefaultDevice);
    auto probes = alsa::probe_capture(names, open_limit_);

    std::string device = alsa::kDefaultDevice;
    alsa::Probe probe = probes ? probes->back() : alsa::Probe::NoCapture;
    if (device_id) {
        const auto saved = listed && probes ? std::optional(probes->front()) : std::nullopt;
        if (saved == alsa::Probe::Capture) {
            device = *device_id;
            probe = *saved;
        } else {
            if (saved == alsa::Probe::TimedOut) warn_not_opened(*device_id, open_limit_);
            ZYQ_WARN(kTarget, "Device not found, falling back to default: {id}", {"id", *device_id});
        }
    }
    if (!probes) return std::move(probes).error().context("Failed to get default input config");
    if (probe == alsa::Probe::TimedOut) {
        return Error("the device did not open within " + std::to_string(open_limit_.count()) + " ms")
            .context("Failed to get default input config");
    }

    auto config = alsa::default_input_config(device);
    if (!config) return std::move(config).error().context("Failed to get default input config");

    ZYQ_INFO(kTarget,
             "Starting audio capture: {device_name}, {source_sample_rate}Hz, {source_channels}ch, "
             "{format:?}",
             {"device_name", device}, {"source_sample_rate", config->sample_rate},
             {"source_channels", static_cast<unsigned>(config->channels)},
             {"format", log::Value::name(config->format_name)});

    auto state = std::make_shared<StreamState>(config->channels, config->sample_rate,
                                               std::move(sender));
    if (const auto& err = state->buffer.resampler().error()) {
        return Error(*err).context("Failed to create the resampler");
    }
    Result<std::unique_ptr<alsa::InputStream>> built = Error("");
    switch (config->type) {
        case alsa::SampleType::I16:
            built = alsa::InputStream::build(
                device, *config,
                [state](const void* data, size_t n) {
                    state->deliver(state->buffer.push_i16(
                        std::span(static_cast<const int16_t*>(data), n)));
                },
                report_stream_error);
            if (!built) return std::move(built).error().context("Failed to build i16 input stream");
            break;
        case alsa::SampleType::F32:
            built = alsa::InputStream::build(
                device, *config,
                [state](const void* data, size_t n) {
                    state->deliver(
                        state->buffer.push_f32(std::span(static_cast<const float*>(data), n)));
                },
                report_stream_error);
            if (!built) return std::move(built).error().context("Failed to build f32 input stream");
            break;
        case alsa::SampleType::Other:
            return Error("Unsupported sample format: " + config->format_name);
    }
    // The stream's callbacks hold the only other reference now.
    state.reset();

    std::unique_ptr<alsa::InputStream> stream = std::move(built).value();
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
