#pragma once
// Microphone capture: opens an ALSA input device, converts what it delivers to 16 kHz mono
// chunks on the capture thread and offers them to a bounded queue without ever waiting.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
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

// How long a device may take to open for capture: one that has not opened by then (a sound
// server that never answers, a headset still connecting) is not waited for.
inline constexpr std::chrono::milliseconds kDeviceOpenLimit{2000};

// The capture devices, and whether every device answered.
struct DeviceList {
    // In the layer's order; the single placeholder entry ("none", "No audio devices found") when
    // there are none.
    std::vector<AudioDevice> devices;
    // False when some devices did not answer: the names could not be read, the probe ended
    // before every device had answered, a stop cut it short, or a device had not opened within
    // its limit. A device missing from such a list may be there all the same.
    bool complete = true;
    bool operator==(const DeviceList&) const = default;
};

// The capture devices in the layer's order; the placeholder when there are none or they cannot
// be read (a warning says why). The devices are opened one after another, as opening them by
// hand would; one that has not opened within `open_limit` of its own begin is left out with a
// warning naming it, and no longer holds the others back; the list is then not whole. A stop
// through `stop` ends the wait at once: the devices that opened by then, an incomplete list and
// no warning.
DeviceList list_input_devices(std::stop_token stop = {}, std::chrono::milliseconds open_limit = kDeviceOpenLimit);
// The same, with the warnings handed back to be logged later rather than logged.
DeviceList list_input_devices(std::stop_token stop, std::chrono::milliseconds open_limit,
                              std::vector<std::function<void()>>& warnings);

// The device list, made on a thread of its own from construction on, so that probing each
// device overlaps the rest of the start-up; take() waits for it and logs its warnings (the
// listing may end before the log is set up). A stop
// through `stop` (a termination signal) ends that wait at once, as dropping it does; dropping
// it joins the thread.
class DeviceListing {
public:
    explicit DeviceListing(std::stop_token stop = {}, std::chrono::milliseconds open_limit = kDeviceOpenLimit);
    DeviceListing(const DeviceListing&) = delete;
    DeviceListing& operator=(const DeviceListing&) = delete;
    // Once only.
    DeviceList take();

private:
    DeviceList devices_;
    std::vector<std::function<void()>> warnings_;
    std::jthread thread_;
    // Unregistered before the thread is joined.
    std::optional<std::stop_callback<std::function<void()>>> forward_stop_;
};

class AudioCapture {
public:
    // A device that has not opened within `open_limit` counts as unable to capture.
    explicit AudioCapture(std::chrono::milliseconds open_limit = kDeviceOpenLimit);
    // Stops a running capture.
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // The capture devices; the placeholder when there are none or they cannot be read.
    DeviceList list_devices();

    // Opens `device_id` (absent: the default device; unknown, unable to capture, or not opening
    // within the open limit: the default device with a warning) and starts handing chunks to
    // `sender`. A default device that does not open within the limit fails the start as one
    // that cannot be opened. A failed start is logged as a warning with its whole chain of
    // causes, as the error it returns carries them. A stop through `stop` ends the start at
    // once, failing it with ErrorKind::Cancelled, and logs nothing. While a capture runs this
    // only warns.
    Result<void> start_capture(std::optional<std::string> device_id, Sender<AudioChunk> sender,
                               std::stop_token stop = {});

    // Stops and releases the stream. The audio not yet handed over (samples still gathering,
    // the resampler's delay) goes to the queue as one last chunk, if there is room; then the
    // queue closes once its last sender is gone.
    void stop_capture();

    bool is_capturing() const { return capturing_.load(); }

private:
    Result<void> start(std::optional<std::string> device_id, Sender<AudioChunk> sender, std::stop_token stop);

    std::chrono::milliseconds open_limit_;
    std::atomic<bool> capturing_{false};
    std::mutex stream_mutex_;
    std::unique_ptr<alsa::InputStream> stream_;
};

}  // namespace zyq::audio
