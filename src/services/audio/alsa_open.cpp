#include "services/audio/alsa_open.h"

#include <mutex>

namespace zyq::audio::alsa {

namespace {

void silent_error_handler(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void silence_library() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(silent_error_handler); });
}

int open_for_capture(const char* name, PcmHandle& pcm) {
    snd_pcm_t* raw = nullptr;
    const int err = snd_pcm_open(&raw, name, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (err == 0) pcm.reset(raw);
    return err;
}

int interleaved_params(snd_pcm_t* pcm, HwParams& params, const char*& failed) {
    snd_pcm_hw_params_t* raw = nullptr;
    int err = snd_pcm_hw_params_malloc(&raw);
    if (err < 0) {
        failed = "snd_pcm_hw_params_malloc";
        return err;
    }
    params.reset(raw);
    err = snd_pcm_hw_params_any(pcm, raw);
    if (err < 0) {
        failed = "snd_pcm_hw_params_any";
        return err;
    }
    err = snd_pcm_hw_params_set_access(pcm, raw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err < 0) failed = "snd_pcm_hw_params_set_access";
    return err;
}

bool capture_capable(const char* name) {
    PcmHandle pcm;
    if (open_for_capture(name, pcm) < 0) return false;
    HwParams params;
    const char* failed = nullptr;
    return interleaved_params(pcm.get(), params, failed) == 0;
}

}  // namespace zyq::audio::alsa
