/*
 * Stores the level, target and message of each log event under a mutex and lets a test search the
 * messages by exact match or by substring. install resets the logging pipeline and then adds a
 * fresh capture at trace level, so it must run before the code whose logs a test checks.
 */
#pragma once
// Collects every log event of the test process.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/pipeline.h"
#include "logging/sink.h"

namespace zyq::testing_support {

class LogCapture : public log::Sink {
public:
    struct Line {
        log::Level level;
        std::string target;
        std::string message;
    };
    void write(const log::Event& ev) override {
        std::lock_guard l(mutex_);
        lines_.push_back({ev.level, std::string(ev.target), ev.message});
    }
    // Returns a copy taken under the lock, so has and mentions scan a snapshot while other threads
    // may keep writing.
    std::vector<Line> lines() const {
        std::lock_guard l(mutex_);
        return lines_;
    }
    bool has(const std::string& message) const {
        for (const auto& l : lines())
            if (l.message == message) return true;
        return false;
    }
    bool mentions(const std::string& needle) const {
        for (const auto& l : lines())
            if (l.message.find(needle) != std::string::npos) return true;
        return false;
    }
    void clear() {
        std::lock_guard l(mutex_);
        lines_.clear();
    }

    static std::shared_ptr<LogCapture> install() {
        auto sink = std::make_shared<LogCapture>();
        log::reset_pipeline_for_tests();
        log::install_pipeline(log::Filter::parse_lenient("trace"), false, sink);
        return sink;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace zyq::testing_support
