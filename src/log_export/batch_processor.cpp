/*
 * Keeps logging threads off the network. enqueue appends to a bounded deque under mutex_, and one
 * worker started in the constructor wakes on a full batch, a flush ticket, shutdown or the
 * scheduled delay, then exports with the lock released. force_flush and shutdown pass their
 * requests to that worker through counters and flags and wait on done_ for its answer. Records
 * offered while the queue is full are counted, not stored.
 */
#include "log_export/batch_processor.h"

#include <algorithm>
#include <vector>

#include "logging/pipeline.h"

namespace zyq::log {

namespace {

// Set only at the top of run, so on_export_thread is true on the worker alone.
thread_local bool t_export_thread = false;

}  // namespace

BatchLogProcessor::BatchLogProcessor(std::unique_ptr<OtlpLogExporter> exporter,
                                     BatchSettings settings)
    : exporter_(std::move(exporter)), settings_(settings) {
    // Started in the body, after every other member exists, because run reads them at once.
    thread_ = std::thread([this] { run(); });
}

BatchLogProcessor::~BatchLogProcessor() { (void)shutdown(); }

bool BatchLogProcessor::on_export_thread() { return t_export_thread; }

uint64_t BatchLogProcessor::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void BatchLogProcessor::enqueue(LogRecord record) {
    bool first_drop = false;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (shutdown_requested_) return;
        if (queue_.size() >= settings_.max_queue_size) {
            // dropped_ is never reset, so the diagnostic below fires only once for the processor's
            // lifetime; records offered after shutdown are neither stored nor counted.
            first_drop = dropped_++ == 0;
        } else {
            queue_.push_back(std::move(record));
            // Wakes the worker only when the queue reaches exactly one batch; smaller queues wait
            // for the scheduled delay. The notify and the diagnostic run after the lock is
            // released.
            wake = queue_.size() == settings_.max_export_batch_size;
        }
    }
    if (wake) work_.notify_one();
    if (first_drop)
        emit_diagnostic(Level::Error, kExportDiagnosticsTarget,
                        "Log export queue is full (" + std::to_string(settings_.max_queue_size) +
                            " records): dropping log records until it drains");
}

Result<void> BatchLogProcessor::export_queued(std::unique_lock<std::mutex>& lock, size_t count) {
    Result<void> result;
    while (count > 0 && !queue_.empty()) {
        // With count 1200 and batches of 512, this exports 512, 512 and then 176; the lock is
        // released for each export so enqueue can continue meanwhile.
        size_t n = std::min({count, queue_.size(), settings_.max_export_batch_size});
        std::vector<LogRecord> batch;
        batch.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            batch.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        count -= n;
        lock.unlock();
        auto exported = exporter_->export_batch(batch);
        if (!exported) {
            // A failed batch is dropped, never retried.
            emit_diagnostic(Level::Error, kExportDiagnosticsTarget,
                            "Failed to export " + std::to_string(n) +
                                " log records: " + exported.error().full());
            // Only the first failure is kept as the result; later ones are logged and then
            // dropped.
            if (result) result = std::move(exported);
        }
        lock.lock();
    }
    return result;
}

void BatchLogProcessor::run() {
    t_export_thread = true;
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    auto next_export = Clock::now() + settings_.scheduled_delay;
    for (;;) {
        // After waking, shutdown is checked first, then a flush, then a full batch; a timeout with
        // none of these exports whatever is queued.
        work_.wait_until(lock, next_export, [&] {
            return shutdown_requested_ || flush_requested_ > flush_done_ ||
                   queue_.size() >= settings_.max_export_batch_size;
        });
        if (shutdown_requested_) {
            shutdown_result_ = export_queued(lock, queue_.size());
            break;
        }
        if (flush_requested_ > flush_done_) {
            uint64_t serving = flush_requested_;
            // Only what was queued when the flush was asked for, so steady logging cannot
            // keep the flush going.
            flush_result_ = export_queued(lock, queue_.size());
            // Tickets taken while this export ran are above serving and stay pending, so the next
            // pass serves them; every ticket up to serving shares flush_result_.
            flush_done_ = serving;
            done_.notify_all();
            next_export = Clock::now() + settings_.scheduled_delay;
            continue;
        }
        if (queue_.size() >= settings_.max_export_batch_size) {
            // Full batches go out while nothing more urgent is pending, and a remainder below one
            // batch waits for the timer. Failures here have already been logged.
            while (queue_.size() >= settings_.max_export_batch_size && !shutdown_requested_ &&
                   flush_requested_ == flush_done_)
                (void)export_queued(lock, settings_.max_export_batch_size);
            continue;
        }
        if (Clock::now() >= next_export) {
            (void)export_queued(lock, queue_.size());
            next_export = Clock::now() + settings_.scheduled_delay;
        }
    }
    lock.unlock();
    // The exporter is shut down without the lock held; stopped_ then releases any force_flush
    // caller whose ticket will never be served.
    exporter_->shutdown();
    lock.lock();
    stopped_ = true;
    done_.notify_all();
}

Result<void> BatchLogProcessor::force_flush() {
    std::unique_lock lock(mutex_);
    if (shutdown_requested_) return Error("the log processor is already shut down");
    // Tickets rise by one per call, so each caller waits for a pass that began after its request.
    uint64_t ticket = ++flush_requested_;
    work_.notify_one();
    done_.wait(lock, [&] { return flush_done_ >= ticket || stopped_; });
    if (flush_done_ < ticket) return Error("the log processor shut down during the flush");
    return flush_result_;
}

Result<void> BatchLogProcessor::shutdown() {
    {
        std::lock_guard lock(mutex_);
        // A second call, including the destructor's after an explicit shutdown, returns this error
        // instead of joining again.
        if (shutdown_requested_) return Error("the log processor is already shut down");
        shutdown_requested_ = true;
        accepting_.store(false, std::memory_order_relaxed);
    }
    work_.notify_one();
    if (thread_.joinable()) thread_.join();
    // Read after the join, so the total of dropped records is reported once the worker has
    // exported what remained.
    uint64_t dropped = this->dropped();
    if (dropped > 0)
        emit_diagnostic(Level::Error, kExportDiagnosticsTarget,
                        std::to_string(dropped) +
                            " log records were dropped because the export queue was full");
    std::lock_guard lock(mutex_);
    return std::move(shutdown_result_);
}

}  // namespace zyq::log
