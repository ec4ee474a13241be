#pragma once
// OTLP/HTTP protobuf export of log records to the log server.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "log_export/http_client.h"
#include "logging/log.h"

namespace zyq::log {

inline constexpr const char* kApplicationName = "Zyq.desk_gui_v2";
inline constexpr const char* kOtlpLogsPath = "/ingest/otlp/v1/logs";
inline constexpr const char* kApiKeyHeader = "X-Seq-ApiKey";

// The configured server address without any trailing "/", plus the OTLP logs path.
std::string otlp_logs_endpoint(std::string_view seq_url);

// What an admitted event becomes on the emitting thread.
struct LogRecord {
    Level level = Level::Info;
    std::string target;
    uint64_t observed_unix_nano = 0;
    std::string body;
    std::vector<Field> attributes;  // every field but the message, in the event's order
};

LogRecord make_record(const Event& ev);

// Text attributes describing the sender.
using ResourceAttributes = std::vector<std::pair<std::string, std::string>>;

// The raw host name, or nothing when it cannot be read.
std::optional<std::string> read_host_name();
// Host name made valid UTF-8 ("unknown" when absent) among the three fixed attributes.
ResourceAttributes export_resource(const std::optional<std::string>& raw_host_name);

// The serialized ExportLogsServiceRequest: one resource, one scope per target in order of
// first appearance, records in batch order.
std::string encode_logs_request(const ResourceAttributes& resource,
                                const std::vector<LogRecord>& records);

struct ExporterSettings {
    std::string endpoint;
    std::string api_key;  // no header when empty
    std::chrono::milliseconds timeout{30000};
};

class OtlpLogExporter {
public:
    // Fails with the reason when the endpoint is not a usable address.
    static Result<std::unique_ptr<OtlpLogExporter>> create(ExportHttpClient client,
                                                           ExporterSettings settings,
                                                           ResourceAttributes resource);

    // One POST of the whole batch; a transport failure or a status outside 2xx fails.
    Result<void> export_batch(const std::vector<LogRecord>& batch);
    // Runs on the export thread when it ends.
    void shutdown();

    const std::string& endpoint() const { return settings_.endpoint; }

private:
    OtlpLogExporter(ExportHttpClient client, ExporterSettings settings,
                    ResourceAttributes resource);

    ExportHttpClient client_;
    ExporterSettings settings_;
    ResourceAttributes resource_;
};

}  // namespace zyq::log
