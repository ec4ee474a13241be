#pragma once
// Settings saving: every change is applied to the shared record at once, on the caller's
// thread, and the whole record is then written by one writer thread, in the order of the
// changes. What is queued at exit is written before the writer ends.

#include <filesystem>
#include <functional>
#include <cstdint>
#include <string>
#include <thread>

#include "recording/shared_records.h"
#include "concurrency/channel.h"
#include "error.h"

namespace zyq::app {

inline constexpr const char* kAppTarget = "zyq_desk_v2::app";

// Which change a save writes; it chooses the warning of a failed write.
enum class SaveKind { Notifications, UiLanguage, AudioDevice, Theme, Language, SilenceTimeout };

struct SaveReport {
    SaveKind kind;
    // The saved pause tolerance, for the silence-timeout save's success line.
    uint32_t silence_timeout_ms = 0;
};

class SettingsWriter {
public:
    // Finds the settings file; a failure means "write nothing, log nothing".
    using Locator = std::function<Result<std::filesystem::path>()>;

    // The locator defaults to the settings file of the configured environment. A write that
    // fails is logged only; the change stays in the record for the next write.
    explicit SettingsWriter(SettingsRecord record, Locator locate = {});
    ~SettingsWriter();
    SettingsWriter(const SettingsWriter&) = delete;
    SettingsWriter& operator=(const SettingsWriter&) = delete;

    // Changes the record under its write lock now, then queues one write of the whole record.
    void change(const std::function<void(settings::AppSettings&)>& apply, SaveReport report);
    // Queues one write of the whole record as it will stand then.
    void save(SaveReport report);
    // Writes everything queued and ends the writer; later changes only reach the record.
    void flush();

private:
    void run(Receiver<SaveReport> jobs);

    SettingsRecord record_;
    Locator locate_;
    Sender<SaveReport> jobs_;
    std::thread thread_;
};

}  // namespace zyq::app
