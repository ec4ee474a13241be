#pragma once
// The pause-tolerance saver: the settings page sends every new value; a value is written
// once 300 ms have passed without a newer one, so a quick series costs one write. A value
// still waiting when the queue closes is written before the saver ends.

#include <chrono>
#include <cstdint>
#include <thread>

#include "app/settings_writer.h"
#include "concurrency/channel.h"

namespace zyq::app {

inline constexpr std::chrono::milliseconds kSilenceQuietTime{300};

class SilenceTimeoutSaver {
public:
    // The writer must outlive the saver.
    SilenceTimeoutSaver(SettingsWriter& writer, SettingsRecord record);
    ~SilenceTimeoutSaver();

    // Sets the value in the record now; the file follows after the quiet time. UI thread.
    void changed(int32_t value_ms);
    // Writes a waiting value and ends the saver.
    void finish();

private:
    void run(Receiver<uint32_t> values);

    SettingsWriter& writer_;
    SettingsRecord record_;
    Sender<uint32_t> values_;
    std::thread thread_;
};

}  // namespace zyq::app
