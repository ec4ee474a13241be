#pragma once
// The log export's parts beyond log_export.h: its knobs and the handle's interface.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "log_export/batch_processor.h"
#include "log_export/log_export.h"

namespace zyq::log {

// Every value defaults to the program's own; tests shorten them.
struct ExportOptions {
    AgentSettings agent;
    std::chrono::milliseconds export_timeout{30000};
    BatchSettings batch;
    // Source of the raw host name; read_host_name when unset.
    std::function<std::optional<std::string>()> host_name;
};

Result<LogExport> build_log_export(const LogExportTarget& target, const ExportOptions& options);

// The provider: owns the batch processor, which owns the exporter.
class OtlpExportHandle final : public LogExportHandle {
public:
    explicit OtlpExportHandle(std::shared_ptr<BatchLogProcessor> processor)
        : processor_(std::move(processor)) {}
    // A handle dropped without shutdown_logging still ends the export thread.
    ~OtlpExportHandle() override { (void)processor_->shutdown(); }

    Result<void> force_flush() { return processor_->force_flush(); }
    Result<void> shutdown() { return processor_->shutdown(); }
    BatchLogProcessor& processor() { return *processor_; }

private:
    std::shared_ptr<BatchLogProcessor> processor_;
};

}  // namespace zyq::log
