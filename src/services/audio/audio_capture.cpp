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

}  // namespace

AudioCapture::AudioCapture() = default;

AudioCapture::~AudioCapture() { stop_capture(); }

std::vector<AudioDevice> AudioCapture::list_devices() { return list_input_devices(); }

DeviceListing::DeviceListing() : thread_([this] { devices_ = list_input_devices(); }) {}

std::vector<AudioDevice> DeviceListing::take() {
    if (thread_.joinable()) thread_.join();
    return std::move(devices_);
}

std::vector<AudioDevice> list_input_devices() {
    auto names = alsa::input_device_names();
    if (!names || names->empty()) {
        return {AudioDevice{"none", "No audio devices found", false}};
    }
    std::vector<AudioDevice> devices;
    devices.reserve(names->size());
    for (const auto& name : *names) {
        devices.push_back(AudioDevice{name, name, name == alsa::kDefaultDevice});
    }
    return devices;
}

Result<void> AudioCapture::start_capture(std::optional<std::string> device_id,
                                         Sender<AudioChunk> sender) {
    if (capturing_.load()) {
        ZYQ_WARN(kTarget, "Already capturing");
        return {};
    }

    std::string device = alsa::kDefaultDevice;
    if (device_id) {
        auto names = alsa::input_device_names();
        bool found = names && std::find(names->begin(), names->end(), *device_id) != names->end();
        if (found) {
            device = *device_id;
        } else {
            ZYQ_WARN(kTarget, "Device not found, falling back to default: {id}", {"id", *device_id});
        }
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
