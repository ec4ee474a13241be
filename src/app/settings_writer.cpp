/*
 * Keeps the settings in a shared record and writes them to disk from one background thread.
 * change() and save() queue a report on an unbounded channel. run() takes each report, finds the
 * file and writes a snapshot of the whole record, and on a failed write logs a warning chosen by
 * the report's kind. flush() drops the sender, so run() drains what is queued and returns, and
 * then joins the thread; the destructor calls flush().
 */
#include "app/settings_writer.h"

#include "config/config.h"
#include "logging/log.h"
#include "settings/settings_file.h"

namespace zyq::app {

SettingsWriter::SettingsWriter(SettingsRecord record, Locator locate)
    : record_(std::move(record)), locate_(std::move(locate)) {
    if (!locate_) locate_ = [] { return settings::settings_path(config::get_config().environment); };
    auto [tx, rx] = channel<SaveReport>();
    jobs_ = std::move(tx);
    // The thread reaches locate_ and the record through this, so it is started only after both are
    // set.
    thread_ = std::thread([this, rx = std::move(rx)]() mutable { run(std::move(rx)); });
}

SettingsWriter::~SettingsWriter() { flush(); }

void SettingsWriter::change(const std::function<void(settings::AppSettings&)>& apply, SaveReport report) {
    record_.write([&](settings::AppSettings& s) { apply(s); });
    save(std::move(report));
}

void SettingsWriter::save(SaveReport report) {
    if (jobs_) (void)jobs_.send(std::move(report));
}

void SettingsWriter::flush() {
    // Dropping the sender lets recv() hand out the reports still queued and then return nullopt. A
    // second call finds no sender and no joinable thread, and does nothing.
    jobs_.reset();
    if (thread_.joinable()) thread_.join();
}

void SettingsWriter::run(Receiver<SaveReport> jobs) {
    while (auto job = jobs.recv()) {
        auto path = locate_();
        if (!path) continue;
        // A copy taken under the read lock: the file holds the record as it stood at one moment.
        auto written = settings::save_settings(*path, record_.snapshot());
        if (written) {
            if (job->kind == SaveKind::SilenceTimeout)
                ZYQ_DEBUG(kAppTarget, "Saved silence timeout: {value}ms", {"value", job->silence_timeout_ms});
            continue;
        }
        // The outermost message alone: "Failed to write settings file".
        const std::string e = written.error().message();
        switch (job->kind) {
            case SaveKind::Notifications:
                ZYQ_WARN(kAppTarget, "Failed to save notification settings: {e}", {"e", e});
                break;
            case SaveKind::UiLanguage:
                ZYQ_WARN(kAppTarget, "Failed to save UI language setting: {e}", {"e", e});
                break;
            case SaveKind::AudioDevice:
                ZYQ_WARN(kAppTarget, "Failed to save device settings: {e}", {"e", e});
                break;
            case SaveKind::Theme:
                ZYQ_WARN(kAppTarget, "Failed to save theme setting: {e}", {"e", e});
                break;
            case SaveKind::Language:
                ZYQ_WARN(kAppTarget, "Failed to save settings: {e}", {"e", e});
                break;
            case SaveKind::SilenceTimeout:
                ZYQ_WARN(kAppTarget, "Failed to save silence timeout setting: {e}", {"e", e});
                break;
        }
    }
}

}  // namespace zyq::app
