/*
 * Builds the OTLP log export for a target, wires it into the logging pipeline at start-up, and
 * drains and stops it at exit. build_log_export checks the server address, builds the exporter
 * with its HTTP client and resource attributes, and hands it to a BatchLogProcessor. Two owners
 * share that processor: the ExportSink the pipeline writes to, and the OtlpExportHandle that main
 * keeps. init_logging installs the pipeline with or without that sink and returns the handle.
 * shutdown_logging takes the handle back, flushes it, then shuts the processor down on a separate
 * thread.
 */
#include <cstdlib>
#include <thread>

#include "log_export/log_export_handle.h"
#include "logging/console.h"
#include "logging/pipeline.h"
#include "net/service_address.h"

namespace zyq::log {

namespace {

// Turns admitted events into records and queues them.
class ExportSink final : public Sink {
public:
    explicit ExportSink(std::shared_ptr<BatchLogProcessor> processor)
        : processor_(std::move(processor)) {}

    // The record is built here, on the emitting thread, and only queued when the processor still
    // accepts.
    void write(const Event& ev) override {
        // Events raised while exporting (Qt's network diagnostics) would feed themselves.
        if (BatchLogProcessor::on_export_thread() || !processor_->accepting()) return;
        processor_->enqueue(make_record(ev));
    }

private:
    // Shared with the handle, so the processor lives until both the sink and the handle are gone.
    std::shared_ptr<BatchLogProcessor> processor_;
};

}  // namespace

// Uses the default options: a 10000 ms agent limit, a 30000 ms export limit and the machine's own
// host name.
Result<LogExport> build_log_export(const LogExportTarget& target) {
    return build_log_export(target, ExportOptions{});
}

Result<LogExport> build_log_export(const LogExportTarget& target, const ExportOptions& options) {
    // The API key goes out with every export: never in the clear beyond this machine.
    if (auto ok = net::check_service_address(target.server_url, "Log server"); !ok)
        return Error("Failed to build OTLP log exporter: " + ok.error().full());
    ExporterSettings settings{otlp_logs_endpoint(target.server_url), target.api_key,
                              options.export_timeout};
    // A host_name source in the options replaces the system lookup. When either source returns
    // nothing, the resource says "unknown".
    auto host = options.host_name ? options.host_name() : read_host_name();
    auto exporter = OtlpLogExporter::create(ExportHttpClient(options.agent), std::move(settings),
                                            export_resource(host));
    if (!exporter) return Error("Failed to build OTLP log exporter: " + exporter.error().full());

    auto processor =
        std::make_shared<BatchLogProcessor>(std::move(exporter).value(), options.batch);
    LogExport out;
    out.sink = std::make_shared<ExportSink>(processor);
    out.handle = std::make_unique<OtlpExportHandle>(std::move(processor));
    return out;
}

std::unique_ptr<LogExportHandle> init_logging(const LogExportTarget& target) {
    // getenv returns null for an unset variable, and that null is passed on as is.
    Filter filter = build_filter(std::getenv("ZYQ_LOG"));
    bool colors = colours_enabled(std::getenv("NO_COLOR"));
    // Without a server the pipeline is console-only and no handle is returned, so a later
    // shutdown_logging gets null and does nothing.
    if (target.server_url.empty()) {
        install_pipeline(std::move(filter), colors, nullptr);
        return nullptr;
    }
    auto built = build_log_export(target);
    // A failed build is only reported; logging still starts, console-only.
    if (!built) {
        write_console_line("Warning: Failed to setup Seq logging: " + built.error().message() +
                           ". Using console only.");
        install_pipeline(std::move(filter), colors, nullptr);
        return nullptr;
    }
    write_console_line("Seq logging enabled: " + target.server_url);
    install_pipeline(std::move(filter), colors, built->sink);
    return std::move(built->handle);
}

void shutdown_logging(std::unique_ptr<LogExportHandle> base) {
    // Only build_log_export makes handles.
    if (!dynamic_cast<OtlpExportHandle*>(base.get())) return;
    // Ownership moves to the concrete type to reach force_flush and shutdown.
    std::unique_ptr<OtlpExportHandle> handle(static_cast<OtlpExportHandle*>(base.release()));
    if (auto flushed = handle->force_flush(); !flushed)
        write_console_line("Error flushing logger provider: " + flushed.error().full());
    // The shutdown runs on its own thread and is joined at once. Any exception is swallowed inside
    // the thread, because one escaping a std::thread would terminate the program.
    std::thread closer([&handle] {
        try {
            if (auto done = handle->shutdown(); !done)
                write_console_line("Error shutting down logger provider: " + done.error().full());
        } catch (...) {
        }
    });
    closer.join();
    // Destroying the handle calls the processor's shutdown again, after the explicit call above.
    handle.reset();
}

}  // namespace zyq::log
