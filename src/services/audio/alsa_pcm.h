#pragma once
// The capture layer over libasound: device names from the PCM hints, a default input
// configuration per device, and input streams read on a thread of their own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "error.h"

namespace zyq::audio::alsa {

// ALSA's default PCM; always offered, whether or not it opens.
inline constexpr const char* kDefaultDevice = "default";

enum class SampleType { I16, F32, Other };

struct InputConfig {
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    int alsa_format = 0;  // snd_pcm_format_t
    SampleType type = SampleType::Other;
    // "I16", "F32", ... for the formats with such a name, else ALSA's own ("MU_LAW").
    std::string format_name;
};

// Hint names of the PCMs not marked as output only, in hint order. Opens nothing.
Result<std::vector<std::string>> hinted_device_names();

enum class Probe { Capture, NoCapture, TimedOut };

// Whether each device opens for capture, one answer per name in the same order. An open can
// block for good (a `file` PCM whose infile is a FIFO without a writer, a sound server that
// never answers), so the devices are opened side by side in the capture probe, a child process,
// which is killed once `limit` has passed or `stop` comes: a device still opening then is
// TimedOut (NoCapture after a stop). Fails only when the probe cannot be started.
Result<std::vector<Probe>> probe_capture(const std::vector<std::string>& names, std::chrono::milliseconds limit,
                                         std::stop_token stop = {});

// Opens the device for capture and picks its configuration: 16-bit integer before 32-bit
// float before other formats, 48000 Hz, else 44100 Hz, else the nearest rate, 2 channels
// where allowed, else the fewest.
Result<InputConfig> default_input_config(const std::string& name);

class InputStream {
public:
    // `samples` counts samples (frames × channels) of the configured type.
    using DataFn = std::function<void(const void* data, size_t samples)>;
    using ErrorFn = std::function<void(const std::string& message)>;

    // Opens and configures the PCM; nothing is read until play().
    static Result<std::unique_ptr<InputStream>> build(const std::string& name,
                                                      const InputConfig& config, DataFn data,
                                                      ErrorFn error);
    // Starts the capture thread.
    void play();
    // Wakes and joins the capture thread, closes the PCM, then drops the callbacks.
    ~InputStream();

    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    struct Impl;

private:
    explicit InputStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zyq::audio::alsa
