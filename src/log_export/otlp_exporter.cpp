/*
 * Turns admitted events into LogRecords and sends batches of them to the log server as OTLP/HTTP
 * protobuf. make_record copies an event on the emitting thread. encode_logs_request groups records
 * by target into scopes under one resource that carries the version, host and application name.
 * export_batch posts that body with the content type and the optional API key header, and turns
 * transport failures and non-2xx statuses into errors. create rejects an endpoint that Qt cannot
 * parse strictly, before any exporter exists.
 */
#include "log_export/otlp_exporter.h"

#include <unistd.h>

#include <QUrl>
#include <climits>
#include <limits>

#include "otlp_logs.pb.h"
#include "utf8.h"
#include "version.h"

namespace zyq::log {

namespace {

// How much of a refusing server's answer its failure quotes: the reply may be up to 256 KiB.
constexpr std::size_t kQuotedBody = 1024;

// Trace 1, Debug 5, Info 9, Warn 13; every other level, Error included, becomes 17.
int severity_number(Level level) {
    switch (level) {
        case Level::Trace: return 1;
        case Level::Debug: return 5;
        case Level::Info: return 9;
        case Level::Warn: return 13;
        default: return 17;
    }
}

// Puts the field into the matching AnyValue kind. Formatted fields travel only as their rendered
// text.
void set_value(otlp::AnyValue* out, const Field& f) {
    switch (f.kind) {
        case Field::Kind::Formatted:
        case Field::Kind::Text: out->set_string_value(f.text); break;
        case Field::Kind::Bool: out->set_bool_value(f.b); break;
        case Field::Kind::Int: out->set_int_value(f.i); break;
        // Example: 9223372036854775807 still fits and goes as an integer; 9223372036854775808 does
        // not and goes as f.text.
        case Field::Kind::UInt:
            // OTLP has no unsigned integers: what does not fit travels as its decimal text.
            if (f.u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                out->set_int_value(static_cast<int64_t>(f.u));
            else
                out->set_string_value(f.text);
            break;
        case Field::Kind::Double: out->set_double_value(f.d); break;
    }
}

}  // namespace

std::string otlp_logs_endpoint(std::string_view seq_url) {
    while (!seq_url.empty() && seq_url.back() == '/') seq_url.remove_suffix(1);
    return std::string(seq_url) + kOtlpLogsPath;
}

// Copies target, message and fields into owned strings so the queued record can be read later on
// the export thread. The time becomes nanoseconds since the epoch.
LogRecord make_record(const Event& ev) {
    LogRecord r;
    r.level = ev.level;
    r.target = std::string(ev.target);
    r.observed_unix_nano = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(ev.time.time_since_epoch()).count());
    r.body = ev.message;
    r.attributes = ev.fields;
    return r;
}

std::optional<std::string> read_host_name() {
    // The two spare bytes, and passing one less than the buffer size, keep a zero byte at the end
    // even if gethostname truncates without terminating.
    char buf[HOST_NAME_MAX + 2] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
    return std::string(buf);
}

// utf8_lossy makes the name valid UTF-8 for the protobuf string field.
ResourceAttributes export_resource(const std::optional<std::string>& raw_host_name) {
    return {
        {"service.version", kProgramVersion},
        {"host.name", raw_host_name ? utf8_lossy(*raw_host_name) : std::string("unknown")},
        {"Application", kApplicationName},
    };
}

std::string encode_logs_request(const ResourceAttributes& resource,
                                const std::vector<LogRecord>& records) {
    otlp::ExportLogsServiceRequest req;
    // A single ResourceLogs holds every record, and the resource attributes go on it as string
    // values.
    otlp::ResourceLogs* rl = req.add_resource_logs();
    for (const auto& [key, value] : resource) {
        otlp::KeyValue* kv = rl->mutable_resource()->add_attributes();
        kv->set_key(key);
        kv->mutable_value()->set_string_value(value);
    }
    // Targets per batch are few: a linear lookup beats hashing here.
    std::vector<std::pair<std::string_view, otlp::ScopeLogs*>> scopes;
    for (const LogRecord& r : records) {
        otlp::ScopeLogs* scope = nullptr;
        // Scopes are only added when no match exists, so each name appears once and at most one
        // match is found. The string_view keys point into the records, which outlive this loop.
        for (auto& [name, s] : scopes)
            if (name == r.target) scope = s;
        if (!scope) {
            scope = rl->add_scope_logs();
            scope->mutable_scope()->set_name(r.target);
            scopes.emplace_back(r.target, scope);
        }
        otlp::LogRecord* lr = scope->add_log_records();
        lr->set_observed_time_unix_nano(r.observed_unix_nano);
        // The number travels as the protobuf enum, and the text is the level's name.
        lr->set_severity_number(static_cast<otlp::SeverityNumber>(severity_number(r.level)));
        lr->set_severity_text(level_name(r.level));
        lr->mutable_body()->set_string_value(r.body);
        for (const Field& f : r.attributes) {
            otlp::KeyValue* kv = lr->add_attributes();
            kv->set_key(f.name);
            set_value(kv->mutable_value(), f);
        }
    }
    return req.SerializeAsString();
}

OtlpLogExporter::OtlpLogExporter(ExportHttpClient client, ExporterSettings settings,
                                 ResourceAttributes resource)
    : client_(std::move(client)), settings_(std::move(settings)), resource_(std::move(resource)) {}

Result<std::unique_ptr<OtlpLogExporter>> OtlpLogExporter::create(ExportHttpClient client,
                                                                 ExporterSettings settings,
                                                                 ResourceAttributes resource) {
    // This only checks the address parses; the server is not contacted here.
    QUrl url(QString::fromStdString(settings.endpoint), QUrl::StrictMode);
    if (!url.isValid())
        return Error("invalid endpoint address: " + url.errorString().toStdString());
    return std::unique_ptr<OtlpLogExporter>(
        new OtlpLogExporter(std::move(client), std::move(settings), std::move(resource)));
}

// Serializes the whole batch into one request body and blocks in send until the answer arrives or
// the limit runs out.
Result<void> OtlpLogExporter::export_batch(const std::vector<LogRecord>& batch) {
    HttpRequest req;
    req.method = "POST";
    req.url = settings_.endpoint;
    req.headers.emplace_back("Content-Type", "application/x-protobuf");
    if (!settings_.api_key.empty()) req.headers.emplace_back(kApiKeyHeader, settings_.api_key);
    req.body = encode_logs_request(resource_, batch);
    // send uses the smaller of this and the agent's own limit: with defaults, 30000 ms against
    // 10000 ms gives 10000 ms.
    req.timeout = settings_.timeout;

    auto sent = client_.send(req);
    if (!sent) return Error("OTLP export to " + settings_.endpoint + " failed: " + sent.error().full());
    // Any status outside 200-299 fails, including a redirect that was not followed. The reply is
    // quoted through excerpt, bounded by kQuotedBody.
    if (sent->status < 200 || sent->status > 299)
        return Error("OTLP export to " + settings_.endpoint + " failed with status " +
                     std::to_string(sent->status) + ": " + excerpt(utf8_lossy(sent->body), kQuotedBody));
    return {};
}

// Each request has had a connection of its own: nothing stays open.
void OtlpLogExporter::shutdown() {}

}  // namespace zyq::log
