#pragma once
// Queues log records from any thread and exports them in batches on a thread of its own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "error.h"
#include "log_export/otlp_exporter.h"

namespace zyq::log {

struct BatchSettings {
    size_t max_queue_size = 2048;
    size_t max_export_batch_size = 512;
    std::chrono::milliseconds scheduled_delay{1000};
};

class BatchLogProcessor {
public:
    BatchLogProcessor(std::unique_ptr<OtlpLogExporter> exporter, BatchSettings settings = {});
    ~BatchLogProcessor();
    BatchLogProcessor(const BatchLogProcessor&) = delete;
    BatchLogProcessor& operator=(const BatchLogProcessor&) = delete;

    // Never waits for the network; drops the record when the queue is full.
    void enqueue(LogRecord record);
    bool accepting() const { return accepting_.load(std::memory_order_relaxed); }

    // Exports everything queued now and waits for it, each request within the agent's limit;
    // the first failed export is the error.
    Result<void> force_flush();
    // Exports what is left, shuts the exporter down and ends the thread.
    Result<void> shutdown();

    uint64_t dropped() const;
    // True on the export thread, whose own events must not feed the export again.
    static bool on_export_thread();

private:
    void run();
    // Exports up to `count` queued records in batches; called with the lock held.
    Result<void> export_queued(std::unique_lock<std::mutex>& lock, size_t count);

    std::unique_ptr<OtlpLogExporter> exporter_;
    const BatchSettings settings_;

    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<LogRecord> queue_;
    uint64_t dropped_ = 0;
    uint64_t flush_requested_ = 0;
    uint64_t flush_done_ = 0;
    Result<void> flush_result_;
    bool shutdown_requested_ = false;
    bool stopped_ = false;
    Result<void> shutdown_result_;
    std::atomic<bool> accepting_{true};
    std::thread thread_;
};

}  // namespace zyq::log
