// Placeholder until the exporter lands: reports that no export can be built.
// Developers: read /work/main/DEVELOPERS.md (the team rules and how this tree builds) before changing anything.
#include "logging/log_export.h"

namespace zyq::log {

Result<LogExport> build_log_export(const config::LoggingConfig&) {
    return Error("Failed to build OTLP log exporter: not available");
}

void shutdown_logging(std::unique_ptr<LogExportHandle>) {}

}  // namespace zyq::log
