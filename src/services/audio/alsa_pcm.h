#pragma once
// The capture layer: device names, which devices open for capture, a device's input
// configuration and its input stream. Every call into the sound library runs in the capture
// helper, a child process (capture_helper.cpp): an open may never return (a `file` PCM whose
// infile is a FIFO nobody writes, a plugin whose sound server never answers), and the library
// may crash (a PCM name too long for its own buffer). A child is killed whatever it waits on,
// and its crash costs only what it was asked. Nothing here links libasound.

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

// Hint names of the PCMs not marked as output only, in hint order. Opens nothing. Fails with
// the reason when the helper cannot start, ends without the list (a crash) or gives no answer
// within `limit`; ErrorKind::Cancelled at a stop.
Result<std::vector<std::string>> hinted_device_names(std::chrono::milliseconds limit, std::stop_token stop = {});

enum class Probe { Capture, NoCapture, TimedOut };

// Whether each device opens for capture, one answer per name in the same order: what opening
// them one after another gives, where one that has not opened within `limit` of its own begin
// is TimedOut and no longer holds the others back. A stop ends it at once (the devices not
// answered by then are NoCapture). Fails with the reason when the helper cannot start or ends
// before every answer is in, with the answers it gave in `partial`.
Result<std::vector<Probe>> probe_capture(const std::vector<std::string>& names, std::chrono::milliseconds limit,
                                         std::stop_token stop = {}, std::vector<Probe>* partial = nullptr);

// A device opened for capture in a helper of its own, which reads it once played.
class InputStream {
public:
    // `samples` counts samples (frames × channels) of the configured type.
    using DataFn = std::function<void(const void* data, size_t samples)>;
    using ErrorFn = std::function<void(const std::string& message)>;

    // Opens the device and picks its configuration: 16-bit integer before 32-bit float before
    // other formats, 48000 Hz, else 44100 Hz, else the nearest rate, 2 channels where allowed,
    // else the fewest. A device that cannot capture fails with ErrorKind::NotFound, one that has
    // not answered within `limit` with ErrorKind::TimedOut, a stop with ErrorKind::Cancelled.
    static Result<std::unique_ptr<InputStream>> open(const std::string& name, std::chrono::milliseconds limit,
                                                     std::stop_token stop = {});
    const InputConfig& config() const;

    // Sets the device up for its configuration (16-bit integer or 32-bit float samples); nothing
    // is read until play(). Waits as open() does.
    Result<void> build(DataFn data, ErrorFn error, std::chrono::milliseconds limit, std::stop_token stop = {});
    // Starts reading, on a thread of its own.
    void play();
    // Ends reading: the helper is told to stop, what it read until then is handed over (within
    // a short limit; then it is killed), the reading thread is joined and the callbacks dropped.
    ~InputStream();

    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    struct Impl;

private:
    explicit InputStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zyq::audio::alsa
