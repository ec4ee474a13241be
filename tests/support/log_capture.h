#pragma once
// Collects the program's log events in a test process.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/console.h"
#include "logging/pipeline.h"

namespace zyq::testing {

struct CapturedEvent {
    log::Level level;
    std::string target;
    std::string message;
    std::vector<log::Field> fields;
    // When it was written.
    std::chrono::steady_clock::time_point at{};

    // The text of a field, empty when the event has none of that name.
    std::string field(const std::string& name) const {
        for (const auto& f : fields)
            if (f.name == name) return f.text;
        return {};
    }
};

class LogCapture : public log::Sink {
public:
    // One capture per test process: the first call installs a pipeline that admits what
    // `filter` admits (every event of the program and warnings of libraries by default) and
    // records it here.
    static LogCapture& install(std::string_view filter = "zyq_desk_v2=trace,warn") {
        static std::shared_ptr<LogCapture> capture = [&] {
            auto c = std::make_shared<LogCapture>();
            log::reset_pipeline_for_tests();
            log::install_pipeline(log::Filter::parse_lenient(std::string(filter)), false, c);
            return c;
        }();
        return *capture;
    }

    void write(const log::Event& ev) override {
        {
            std::lock_guard l(mutex_);
            events_.push_back({ev.level, std::string(ev.target), ev.message, ev.fields, std::chrono::steady_clock::now()});
            lines_ += log::format_console_line(ev, false);
        }
        changed_.notify_all();
    }

    void clear() {
        std::lock_guard l(mutex_);
        events_.clear();
        lines_.clear();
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
        return count_if([&](const CapturedEvent& e) { return e.message == message; });
    }
    size_t count(log::Level level, const std::string& message) const {
        return count_if([&](const CapturedEvent& e) { return e.level == level && e.message == message; });
    }
    // Messages that start with `prefix`, of one target when `target` is given.
    size_t count_prefix(std::string_view prefix, std::string_view target = {}) const {
        return count_if([&](const CapturedEvent& e) {
            return (target.empty() || e.target == target) && std::string_view(e.message).starts_with(prefix);
        });
    }
    bool has(const std::string& message) const { return count(message) > 0; }
    // Some message contains `needle`.
    bool mentions(std::string_view needle) const {
        return count_if([&](const CapturedEvent& e) { return e.message.find(needle) != std::string::npos; }) > 0;
    }
    // Every message and field text logged so far, one per line: to check that a text never
    // reached the log.
    std::string everything() const {
        std::string all;
        for (const auto& e : events()) {
            all += e.message + "\n";
            for (const auto& f : e.fields) all += f.text + "\n";
        }
        return all;
    }

    // What was captured, as the console shows it.
    std::string transcript() const {
        std::lock_guard l(mutex_);
        return lines_;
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
    size_t count_if(const std::function<bool(const CapturedEvent&)>& pred) const {
        std::lock_guard l(mutex_);
        size_t n = 0;
        for (const auto& e : events_) n += pred(e);
        return n;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CapturedEvent> events_;
    std::string lines_;
};

}  // namespace zyq::testing
