#pragma once
// The capture helper's use of libasound: device names, opening a device for capture, choosing
// its input configuration and setting up the stream. Only the helper program links this: any
// of it may crash or block for good (a `file` PCM on a FIFO nobody writes, a plugin waiting on
// a sound server that never answers, a configuration libasound cannot format), and there it
// costs only the helper.

#include <alsa/asoundlib.h>

#include <memory>
#include <string>
#include <vector>

namespace zyq::audio::alsa {

// libasound prints its own diagnostics on standard error; the program reports errors itself.
void silence_library();

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

// Hint names of the PCMs not marked as output only, in hint order; empty text, or the error.
std::string hinted_names(std::vector<std::string>& names);

// Opens the device for capture without waiting for a busy one, and reads every configuration
// it offers with interleaved access; empty text, or the error.
std::string open_capture(const char* name, PcmHandle& pcm, HwParams& params);

// Whether the device opens for capture with some interleaved configuration.
bool capture_capable(const char* name);

struct ChosenConfig {
    unsigned channels = 0;
    unsigned rate = 0;
    snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
    // "I16", "F32", ... for the formats with such a name, else ALSA's own ("MU_LAW").
    std::string format_name;
};

// The input configuration the program takes from `params`: 16-bit integer before 32-bit
// float before other formats, 48000 Hz, else 44100 Hz, else the nearest rate, 2 channels where
// allowed, else the fewest. Empty text, or the error.
std::string choose_config(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, ChosenConfig& config);

// Sets the device up for `config` with periods near `period` frames; `period` becomes the
// device's own. Empty text, or the error.
std::string set_up_stream(snd_pcm_t* pcm, const ChosenConfig& config, snd_pcm_uframes_t& period);

}  // namespace zyq::audio::alsa
