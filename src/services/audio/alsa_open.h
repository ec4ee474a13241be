#pragma once
// Opening an ALSA PCM for capture, shared by the capture layer (alsa_pcm.cpp) and the capture
// probe program (capture_probe.cpp), so that the probe asks a device exactly what the layer's
// own open asks. Plain libasound and nothing else of the program: the probe starts in
// milliseconds.

#include <alsa/asoundlib.h>

#include <memory>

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

// Opens the device for capture without waiting for a busy one; 0 or a negative ALSA error.
int open_for_capture(const char* name, PcmHandle& pcm);

// Every configuration the device offers with interleaved access; 0 or a negative ALSA error,
// with `failed` naming the function that gave it.
int interleaved_params(snd_pcm_t* pcm, HwParams& params, const char*& failed);

// Whether the device opens for capture with some interleaved configuration. May block for good
// (a FIFO without a writer, a sound server that never answers): the program asks only the probe.
bool capture_capable(const char* name);

}  // namespace zyq::audio::alsa
