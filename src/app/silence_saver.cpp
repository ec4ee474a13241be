#include "app/silence_saver.h"

#include <optional>

namespace zyq::app {

SilenceTimeoutSaver::SilenceTimeoutSaver(SettingsWriter& writer, SettingsRecord record)
    : writer_(writer), record_(std::move(record)) {
    auto [tx, rx] = channel<uint32_t>();
    values_ = std::move(tx);
    thread_ = std::thread([this, rx = std::move(rx)]() mutable { run(std::move(rx)); });
}

SilenceTimeoutSaver::~SilenceTimeoutSaver() { finish(); }

void SilenceTimeoutSaver::changed(int32_t value_ms) {
    // The control gives 0 ms and up; a negative value has no meaning as a tolerance.
    const uint32_t value = value_ms < 0 ? 0u : static_cast<uint32_t>(value_ms);
    record_.write([&](settings::AppSettings& s) { s.silence_timeout_ms = value; });
    if (values_) (void)values_.send(value);
}

void SilenceTimeoutSaver::finish() {
    values_.reset();
    if (thread_.joinable()) thread_.join();
}

void SilenceTimeoutSaver::run(Receiver<uint32_t> values) {
    // A value and whether it still waits to be saved (kept apart from std::optional, which
    // g++ 12 wrongly reports as read uninitialised here).
    uint32_t pending_value = 0;
    bool has_pending = false;
    auto arrived = std::chrono::steady_clock::now();
    auto save = [&] {
        writer_.save({SaveKind::SilenceTimeout, pending_value});
        has_pending = false;
    };
    for (;;) {
        // Without a pending value there is nothing to time: wait for the next one.
        auto deadline = has_pending ? std::optional(arrived + kSilenceQuietTime) : std::nullopt;
        auto value = values.recv_until(deadline);
        if (value) {
            pending_value = *value;
            has_pending = true;
            arrived = std::chrono::steady_clock::now();
            continue;
        }
        if (values.finished()) break;
        if (has_pending && std::chrono::steady_clock::now() - arrived >= kSilenceQuietTime) save();
    }
    if (has_pending) save();
}

}  // namespace zyq::app
