#pragma once
// Microphone capture: opens an ALSA input device, converts what it delivers to 16 kHz mono
// chunks on the capture thread and offers them to a bounded queue without ever waiting.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "concurrency/channel.h"
#include "error.h"
#include "services/audio/audio_chunk.h"

namespace zyq::audio {

inline constexpr const char* kTarget = "zyq_desk_v2::services::audio";

namespace alsa {
class InputStream;
}

struct AudioDevice {
    std::string id;    // the ALSA hint name; what the settings keep as the microphone
    std::string name;  // shown to the user
    bool is_default = false;
    bool operator==(const AudioDevice&) const = default;
};

// The capture devices; a single "none" entry when there are none or they cannot be read.
std::vector<AudioDevice> list_input_devices();

// The device list, made on a thread of its own from construction on, so that probing each
// device overlaps the rest of the start-up; take() waits for it. Dropping it joins the thread.
class DeviceListing {
public:
    DeviceListing();
    DeviceListing(const DeviceListing&) = delete;
    DeviceListing& operator=(const DeviceListing&) = delete;
    // Once only.
    std::vector<AudioDevice> take();

private:
    std::vector<AudioDevice> devices_;
    std::jthread thread_;
};

class AudioCapture {
public:
    AudioCapture();
    // Stops a running capture.
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // The capture devices; a single "none" entry when there are none or they cannot be read.
    std::vector<AudioDevice> list_devices();

    // Opens `device_id` (absent: the default device; unknown: the default device with a
    // warning) and starts handing chunks to `sender`. While a capture runs this only warns.
    Result<void> start_capture(std::optional<std::string> device_id, Sender<AudioChunk> sender);

    // Stops and releases the stream. The audio not yet handed over (samples still gathering,
    // the resampler's delay) goes to the queue as one last chunk, if there is room; then the
    // queue closes once its last sender is gone.
    void stop_capture();

    bool is_capturing() const { return capturing_.load(); }

private:
    std::atomic<bool> capturing_{false};
    std::mutex stream_mutex_;
    std::unique_ptr<alsa::InputStream> stream_;
};

}  // namespace zyq::audio
