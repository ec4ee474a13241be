// An ALSA external PCM (ioplug) standing for one sound card's capture input without a sound
// server in front of it: the input takes one open at a time, whatever name opens it. Declared in
// an .asoundrc as
//   pcm_type.sharedcard { lib "/path/libasound_module_pcm_sharedcard.so" }
//   pcm.cardhw { type sharedcard; lock "/path/card0.lock"; open_ms 5 }
// An open takes `flock` on the lock file, which stands for the card: while one handle (of this
// process or another) holds it, every other open of a PCM on that file fails at once with
// -EBUSY, as a non-blocking open of a busy card does. An open that gets it takes `open_ms`
// (a card's open is not instant, so opens side by side overlap) and keeps it until the close.
// Capture only; S16_LE, 2 channels, 48000 Hz, interleaved; delivers a 440 Hz tone in real time.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>

namespace {

constexpr unsigned kRate = 48000;
constexpr unsigned kChannels = 2;
constexpr double kToneHz = 440;
constexpr double kAmplitude = 8000;

struct SharedCard {
    snd_pcm_ioplug_t io{};
    int lock_fd = -1;
    int timer_fd = -1;
    bool running = false;
    std::chrono::steady_clock::time_point started;
    snd_pcm_uframes_t last_hw = 0;  // frames since the start at the last pointer update

    ~SharedCard() {
        if (timer_fd >= 0) ::close(timer_fd);
        // Closing the lock file's only descriptor releases the card.
        if (lock_fd >= 0) ::close(lock_fd);
    }
};

SharedCard* card_of(snd_pcm_ioplug_t* io) { return static_cast<SharedCard*>(io->private_data); }

// Frames the card has captured since the start: the clock, not the reader, moves them on.
snd_pcm_uframes_t frames_since_start(const SharedCard& card) {
    const auto elapsed = std::chrono::steady_clock::now() - card.started;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    return static_cast<snd_pcm_uframes_t>(static_cast<unsigned __int128>(ns) * kRate / 1'000'000'000);
}

void arm_timer(SharedCard& card, snd_pcm_uframes_t period) {
    // One tick a period, from the start on: the descriptor is readable once a period has come.
    // Rounded up, so that at a tick the whole period is there.
    const long long period_ns = (static_cast<long long>(period) * 1'000'000'000 + kRate - 1) / kRate;
    itimerspec ticks{};
    ticks.it_interval.tv_sec = period_ns / 1'000'000'000;
    ticks.it_interval.tv_nsec = period_ns % 1'000'000'000;
    ticks.it_value = ticks.it_interval;
    ::timerfd_settime(card.timer_fd, 0, &ticks, nullptr);
}

void disarm_timer(SharedCard& card) {
    itimerspec none{};
    ::timerfd_settime(card.timer_fd, 0, &none, nullptr);
}

// The ticks seen so far: the descriptor waits for the next one.
void take_ticks(SharedCard& card) {
    uint64_t ticks = 0;
    [[maybe_unused]] const ssize_t n = ::read(card.timer_fd, &ticks, sizeof ticks);
}

int card_start(snd_pcm_ioplug_t* io) {
    SharedCard& card = *card_of(io);
    card.started = std::chrono::steady_clock::now();
    card.last_hw = 0;
    card.running = true;
    arm_timer(card, io->period_size);
    return 0;
}

int card_stop(snd_pcm_ioplug_t* io) {
    SharedCard& card = *card_of(io);
    card.running = false;
    disarm_timer(card);
    take_ticks(card);
    return 0;
}

int card_prepare(snd_pcm_ioplug_t* io) {
    SharedCard& card = *card_of(io);
    card.running = false;
    card.last_hw = 0;
    disarm_timer(card);
    take_ticks(card);
    return 0;
}

snd_pcm_sframes_t card_pointer(snd_pcm_ioplug_t* io) {
    SharedCard& card = *card_of(io);
    if (!card.running) return static_cast<snd_pcm_sframes_t>(card.last_hw % io->buffer_size);
    take_ticks(card);
    const snd_pcm_uframes_t now = frames_since_start(card);
    // A reader a whole buffer behind has lost audio: an overrun, as on a card. Below that the
    // position moves less than a buffer between two calls, so ioplug's wrap stays right.
    if (now - io->appl_ptr >= io->buffer_size) return -EPIPE;
    card.last_hw = now;
    return static_cast<snd_pcm_sframes_t>(now % io->buffer_size);
}

// Captured frames go to the reader: the tone at its place in time since the start.
snd_pcm_sframes_t card_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    const snd_pcm_uframes_t first = io->appl_ptr;
    for (snd_pcm_uframes_t i = 0; i < size; ++i) {
        const double t = static_cast<double>(first + i) / kRate;
        const auto value = static_cast<int16_t>(kAmplitude * std::sin(2 * std::numbers::pi * kToneHz * t));
        for (unsigned ch = 0; ch < kChannels; ++ch) {
            const snd_pcm_channel_area_t& a = areas[ch];
            auto* at = static_cast<char*>(a.addr) + (a.first + a.step * (offset + i)) / 8;
            std::memcpy(at, &value, sizeof value);
        }
    }
    return static_cast<snd_pcm_sframes_t>(size);
}

int card_close(snd_pcm_ioplug_t* io) {
    delete card_of(io);
    return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
    snd_pcm_ioplug_callback_t c{};
    c.start = card_start;
    c.stop = card_stop;
    c.pointer = card_pointer;
    c.transfer = card_transfer;
    c.close = card_close;
    c.prepare = card_prepare;
    return c;
}();

int constrain(snd_pcm_ioplug_t* io) {
    // Conversions in a `plug` in front read their slave through mmap access.
    static const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
    static const unsigned formats[] = {SND_PCM_FORMAT_S16_LE};
    const unsigned frame_bytes = kChannels * 2;
    int err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 2, access);
    if (err >= 0) err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats);
    if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, kChannels, kChannels);
    if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, kRate, kRate);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 32 * frame_bytes,
                                              kRate * frame_bytes);
    if (err >= 0) err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024);
    if (err >= 0)
        err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 64 * frame_bytes,
                                              4 * kRate * frame_bytes);
    return err;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(sharedcard) {
    const char* lock = nullptr;
    long open_ms = 0;
    snd_config_iterator_t i = nullptr;
    snd_config_iterator_t next = nullptr;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(n, &id) < 0) continue;
        const std::string key = id;
        if (key == "comment" || key == "type" || key == "hint") continue;
        if (key == "lock" && snd_config_get_string(n, &lock) >= 0) continue;
        if (key == "open_ms" && snd_config_get_integer(n, &open_ms) >= 0 && open_ms >= 0) continue;
        SNDERR("Invalid field %s", id);
        return -EINVAL;
    }
    if (!lock) {
        SNDERR("lock is not defined");
        return -EINVAL;
    }
    // A capture input: there is no playback device to open.
    if (stream != SND_PCM_STREAM_CAPTURE) return -ENOENT;

    auto* card = new SharedCard;
    // Opened afresh, so that each open is a lock of its own, and never inherited by a program
    // this one starts.
    card->lock_fd = ::open(lock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (card->lock_fd < 0) {
        const int err = -errno;
        delete card;
        return err;
    }
    if (::flock(card->lock_fd, LOCK_EX | LOCK_NB) != 0) {
        delete card;
        return -EBUSY;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(open_ms));

    card->timer_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (card->timer_fd < 0) {
        const int err = -errno;
        delete card;
        return err;
    }
    card->io.version = SND_PCM_IOPLUG_VERSION;
    card->io.name = "Shared card capture";
    card->io.callback = &kCallbacks;
    card->io.private_data = card;
    card->io.poll_fd = card->timer_fd;
    card->io.poll_events = POLLIN;
    int err = snd_pcm_ioplug_create(&card->io, name, stream, mode);
    if (err < 0) {
        delete card;
        return err;
    }
    err = constrain(&card->io);
    if (err < 0) {
        snd_pcm_ioplug_delete(&card->io);  // closes, which deletes the card
        return err;
    }
    *pcmp = card->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(sharedcard)
}
