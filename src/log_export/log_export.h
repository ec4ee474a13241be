#pragma once
// Export of admitted log events to the configured log server as OTLP/HTTP protobuf, and the
// start-up and shut-down of logging with it. Sits above the logging core and src/net: the core
// only sees the export as a Sink.

#include <memory>
#include <string>

#include "error.h"
#include "logging/sink.h"

namespace zyq::log {

// Owns the batch processor and, through it, the exporter. Only main holds it.
// The exporter's own handle type derives from this.
class LogExportHandle {
public:
    virtual ~LogExportHandle() = default;
};

// Where the export goes. Logging reads no configuration: the start-up code fills this in.
struct LogExportTarget {
    // Empty: no export.
    std::string server_url;
    std::string api_key;
};

struct LogExport {
    std::unique_ptr<LogExportHandle> handle;
    // The pipeline stage that turns admitted events into records and queues them.
    std::shared_ptr<Sink> sink;
};

// Fails with "Failed to build OTLP log exporter: {e}" when the endpoint is unusable.
Result<LogExport> build_log_export(const LogExportTarget& target);

// Reads the environment (ZYQ_LOG, NO_COLOR), installs the pipeline with the export to
// `target` when it names a server, and returns the export handle when the export was set up.
// Never fails.
std::unique_ptr<LogExportHandle> init_logging(const LogExportTarget& target);

// Flushes what is queued and waits until it has been exported (each request within the agent's
// limit), then shuts the export down on a thread of its own and joins it. Does nothing without
// a handle.
void shutdown_logging(std::unique_ptr<LogExportHandle> handle);

}  // namespace zyq::log
