#pragma once
// Collects the program's log events in a test process.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/pipeline.h"

namespace zyq::testing {

struct CapturedEvent {
    log::Level level;
    std::string target;
    std::string message;
    std::vector<log::Field> fields;

    // The text of a field, empty when the event has none of that name.
    std::string field(const std::string& name) const {
        for (const auto& f : fields)
            if (f.name == name) return f.text;
        return {};
    }
};

class LogCapture : public log::Sink {
public:
    // Installs a pipeline that admits every event of the program and records it here.
    static LogCapture& install() {
        static std::shared_ptr<LogCapture> capture = [] {
            auto c = std::make_shared<LogCapture>();
            log::reset_pipeline_for_tests();
            log::install_pipeline(log::Filter::parse_lenient("zyq_desk_v2=trace,warn"), false, c);
            return c;
        }();
        return *capture;
    }

    void write(const log::Event& ev) override {
        {
            std::lock_guard l(mutex_);
            events_.push_back({ev.level, std::string(ev.target), ev.message, ev.fields});
        }
        changed_.notify_all();
    }

    void clear() {
        std::lock_guard l(mutex_);
        events_.clear();
    }

    std::vector<CapturedEvent> events() const {
        std::lock_guard l(mutex_);
        return events_;
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& e : events()) out.push_back(e.message);
        return out;
    }

    size_t count(const std::string& message) const {
        size_t n = 0;
        for (const auto& e : events()) n += e.message == message;
        return n;
    }

    // Waits until `message` has been logged `times` times; false after `limit`.
    bool wait_for(const std::string& message, size_t times = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock l(mutex_);
        return changed_.wait_for(l, limit, [&] {
            size_t n = 0;
            for (const auto& e : events_) n += e.message == message;
            return n >= times;
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CapturedEvent> events_;
};

}  // namespace zyq::testing
