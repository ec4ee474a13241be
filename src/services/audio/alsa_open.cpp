/*
 * Opens an ALSA device for capture and settles its stream setup, reporting each failure as a
 * message string where an empty string means success. The steps run in order: open_capture opens
 * the device and gives its full configuration space with interleaved access, choose_config narrows
 * that space to one sample format, channel count and rate, and set_up_stream applies the chosen
 * values to a fresh parameter set along with a period and buffer size. hinted_names and
 * capture_capable help list the devices that can record, and silence_library keeps the library's
 * own error printing quiet.
 */
#include "services/audio/alsa_open.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zyq::audio::alsa {

namespace {

// Does nothing, so the library prints no error text of its own while devices are probed.
void silent_error_handler(const char*, int, const char*, int, const char*, ...) {}

std::string alsa_error(const char* function, int err) {
    return std::string("ALSA function '") + function + "' failed: " + snd_strerror(err);
}

// Native-endian names of the sample formats the program knows by name.
struct NamedFormat {
    snd_pcm_format_t format;
    const char* name;
};
// The order is the preference: the first format here that the device supports is chosen, so 16-bit
// signed wins over float whenever both are offered.
constexpr NamedFormat kNamedFormats[] = {
    {SND_PCM_FORMAT_S16, "I16"}, {SND_PCM_FORMAT_FLOAT, "F32"},   {SND_PCM_FORMAT_S32, "I32"},
    {SND_PCM_FORMAT_S8, "I8"},   {SND_PCM_FORMAT_U8, "U8"},       {SND_PCM_FORMAT_U16, "U16"},
    {SND_PCM_FORMAT_U32, "U32"}, {SND_PCM_FORMAT_FLOAT64, "F64"},
};

// Fails only when the mask holds no format at all. The second loop catches formats outside the
// named list, taking the lowest enum value first.
bool choose_format(snd_pcm_hw_params_t* params, snd_pcm_format_t& chosen) {
    snd_pcm_format_mask_t* mask = nullptr;
    snd_pcm_format_mask_alloca(&mask);
    snd_pcm_hw_params_get_format_mask(params, mask);
    for (const auto& f : kNamedFormats) {
        if (snd_pcm_format_mask_test(mask, f.format)) {
            chosen = f.format;
            return true;
        }
    }
    for (int f = 0; f <= SND_PCM_FORMAT_LAST; ++f) {
        if (snd_pcm_format_mask_test(mask, static_cast<snd_pcm_format_t>(f))) {
            chosen = static_cast<snd_pcm_format_t>(f);
            return true;
        }
    }
    return false;
}

// Named formats get the program's short name; any other gets the library's name, or "unknown" when
// it has none.
std::string format_name(snd_pcm_format_t format) {
    for (const auto& f : kNamedFormats)
        if (f.format == format) return f.name;
    const char* name = snd_pcm_format_name(format);
    return name ? name : "unknown";
}

}  // namespace

// Installs the handler once per process, even when several threads call this at the same moment.
void silence_library() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(silent_error_handler); });
}

// Appends to `names` without clearing it. An entry with no IOID hint is kept, since only "Output"
// counts as output-only. Each hint string is freed here after it is read.
std::string hinted_names(std::vector<std::string>& names) {
    void** hints = nullptr;
    const int err = snd_device_name_hint(-1, "pcm", &hints);
    if (err < 0) return alsa_error("snd_device_name_hint", err);
    for (void** h = hints; *h; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* ioid = snd_device_name_get_hint(*h, "IOID");
        const bool output_only = ioid && std::strcmp(ioid, "Output") == 0;
        if (name && !output_only) names.emplace_back(name);
        std::free(name);
        std::free(ioid);
    }
    snd_device_name_free_hint(hints);
    return {};
}

// Opens without blocking, so a busy device fails at once instead of waiting. On failure, whatever
// was already stored in `pcm` or `params` stays there.
std::string open_capture(const char* name, PcmHandle& pcm, HwParams& params) {
    snd_pcm_t* raw = nullptr;
    int err = snd_pcm_open(&raw, name, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (err < 0) return alsa_error("snd_pcm_open", err);
    pcm.reset(raw);
    snd_pcm_hw_params_t* p = nullptr;
    err = snd_pcm_hw_params_malloc(&p);
    if (err < 0) return alsa_error("snd_pcm_hw_params_malloc", err);
    params.reset(p);
    err = snd_pcm_hw_params_any(raw, p);
    if (err < 0) return alsa_error("snd_pcm_hw_params_any", err);
    err = snd_pcm_hw_params_set_access(raw, p, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err < 0) return alsa_error("snd_pcm_hw_params_set_access", err);
    return {};
}

// The handles are dropped on return; only whether the open succeeded is kept.
bool capture_capable(const char* name) {
    PcmHandle pcm;
    HwParams params;
    return open_capture(name, pcm, params).empty();
}

std::string choose_config(snd_pcm_t* p, snd_pcm_hw_params_t* hw, ChosenConfig& config) {
    snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
    if (!choose_format(hw, format)) return "the device offers no sample format";
    int err = snd_pcm_hw_params_set_format(p, hw, format);
    if (err < 0) return alsa_error("snd_pcm_hw_params_set_format", err);

    // Channels: a minimum of 0 counts as 1, and 2 is taken whenever the range includes it. For
    // example, min 1 and max 8 gives 2, while min 4 and max 8 gives 4.
    unsigned cmin = 0;
    unsigned cmax = 0;
    snd_pcm_hw_params_get_channels_min(hw, &cmin);
    snd_pcm_hw_params_get_channels_max(hw, &cmax);
    if (cmin == 0) cmin = 1;
    if (cmin > UINT16_MAX || cmax < cmin) return "the device offers no usable channel count";
    const unsigned channels = (cmin <= 2 && cmax >= 2) ? 2 : cmin;
    err = snd_pcm_hw_params_set_channels(p, hw, channels);
    if (err < 0) return alsa_error("snd_pcm_hw_params_set_channels", err);

    // Tries exactly 48000 Hz, then exactly 44100 Hz, and otherwise takes whatever rate the device
    // accepts nearest to 48000.
    unsigned rate = 0;
    if (snd_pcm_hw_params_test_rate(p, hw, 48000, 0) == 0) {
        rate = 48000;
    } else if (snd_pcm_hw_params_test_rate(p, hw, 44100, 0) == 0) {
        rate = 44100;
    } else {
        rate = 48000;
        int dir = 0;
        err = snd_pcm_hw_params_set_rate_near(p, hw, &rate, &dir);
        if (err < 0) return alsa_error("snd_pcm_hw_params_set_rate_near", err);
    }
    if (rate == 0) return "the device offers no usable sample rate";

    config.channels = channels;
    config.rate = rate;
    config.format = format;
    config.format_name = format_name(format);
    return {};
}

// `period` is the requested size going in and the granted size coming out. The setup starts from a
// fresh full configuration space, so the values from choose_config are applied again here.
std::string set_up_stream(snd_pcm_t* p, const ChosenConfig& config, snd_pcm_uframes_t& period) {
    HwParams params;
    snd_pcm_hw_params_t* raw = nullptr;
    int err = snd_pcm_hw_params_malloc(&raw);
    if (err < 0) return alsa_error("snd_pcm_hw_params_malloc", err);
    params.reset(raw);
    snd_pcm_hw_params_t* hw = params.get();
    err = snd_pcm_hw_params_any(p, hw);
    if (err < 0) return alsa_error("snd_pcm_hw_params_any", err);
    err = snd_pcm_hw_params_set_access(p, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err < 0) return alsa_error("snd_pcm_hw_params_set_access", err);
    err = snd_pcm_hw_params_set_format(p, hw, config.format);
    if (err < 0) return alsa_error("snd_pcm_hw_params_set_format", err);
    err = snd_pcm_hw_params_set_channels(p, hw, config.channels);
    if (err < 0) return alsa_error("snd_pcm_hw_params_set_channels", err);
    err = snd_pcm_hw_params_set_rate(p, hw, config.rate, 0);
    if (err < 0) return alsa_error("snd_pcm_hw_params_set_rate", err);
    int dir = 0;
    err = snd_pcm_hw_params_set_period_size_near(p, hw, &period, &dir);
    if (err < 0) return alsa_error("snd_pcm_hw_params_set_period_size_near", err);
    // Asks for four periods of buffer; for example, a period of 1024 frames gives a request of
    // about 4096 frames.
    snd_pcm_uframes_t buffer_frames = period * 4;
    err = snd_pcm_hw_params_set_buffer_size_near(p, hw, &buffer_frames);
    if (err < 0) return alsa_error("snd_pcm_hw_params_set_buffer_size_near", err);
    err = snd_pcm_hw_params(p, hw);
    if (err < 0) return alsa_error("snd_pcm_hw_params", err);
    snd_pcm_uframes_t actual = 0;
    snd_pcm_hw_params_get_period_size(hw, &actual, &dir);
    // The device may round the period. The granted size replaces the request unless the library
    // reports zero.
    if (actual != 0) period = actual;
    const ssize_t width = snd_pcm_format_physical_width(config.format);
    // Rejects a format whose physical width is not a positive whole number of bytes.
    if (width <= 0 || width % 8 != 0) return "unsupported sample width";
    return {};
}

}  // namespace zyq::audio::alsa
