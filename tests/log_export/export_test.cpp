// The log export against a real receiver on 127.0.0.1 that decodes every request with the
// program's own OTLP definitions.

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

#include "support/fake_http_server.h"
#include "support/process_memory.h"
#include "log_export/log_export_handle.h"
#include "log_export/otlp_exporter.h"
#include "logging/pipeline.h"
#include "otlp_logs.pb.h"

namespace zyq::log {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using zyq::testing::FakeHttpServer;
using zyq::testing::FakeRequest;
using zyq::testing::FakeResponse;

// Event targets: kApp is admitted by the default filter, and kAudio, a different target string,
// ends up in its own OTLP scope in the first export test.
constexpr const char* kApp = "zyq_desk_v2";
constexpr const char* kAudio = "zyq_desk_v2::services::audio";

// A body that does not parse is reported as a test failure, but the message is still returned, so
// callers carry on with whatever parsed.
otlp::ExportLogsServiceRequest decode(const FakeRequest& r) {
    otlp::ExportLogsServiceRequest m;
    EXPECT_TRUE(m.ParseFromString(r.body)) << "undecodable body of " << r.body.size() << " bytes";
    return m;
}

// Sums records over every resource and scope of one request, so batch sizes can be checked without
// caring how records were grouped by target.
size_t record_count(const FakeRequest& r) {
    size_t n = 0;
    const auto msg = decode(r);
    for (const auto& rl : msg.resource_logs())
        for (const auto& sl : rl.scope_logs()) n += sl.log_records_size();
    return n;
}

size_t total_records(const FakeHttpServer& server) {
    size_t n = 0;
    for (const auto& r : server.requests()) n += record_count(r);
    return n;
}

// Starts a server only to learn a port and closes it when the function returns, leaving a port
// that refuses connections unless something else binds it meanwhile.
uint16_t closed_port() {
    FakeHttpServer gone;
    return gone.port();
}

// Resets the process-wide pipeline before and after each test, because installing it sets global
// state and a second installation is fatal.
class LogExportTest : public ::testing::Test {
protected:
    void SetUp() override { reset_pipeline_for_tests(); }
    void TearDown() override { reset_pipeline_for_tests(); }

    // Only flushes and full batches export unless a test shortens the schedule.
    static ExportOptions options() {
        ExportOptions o;
        o.batch.scheduled_delay = 1h;
        // A fixed host name keeps the host.name resource attribute the same on whatever machine
        // runs the tests.
        o.host_name = [] { return std::optional<std::string>("test-host"); };
        return o;
    }

    // Builds the export; with `pipeline` it is installed behind the program's default filter.
    LogExport build(const std::string& seq_url, const std::string& key,
                    const ExportOptions& o = options(), bool pipeline = true) {
        auto built = build_log_export(LogExportTarget{seq_url, key}, o);
        EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().full());
        if (!built.ok()) return {};
        // Tests that pass pipeline=false write to the returned sink directly, which also lets one
        // test build several exports without installing the global pipeline twice.
        if (pipeline) install_pipeline(build_filter(nullptr), false, built->sink);
        return std::move(built).value();
    }

    static void write(Sink& sink, int n, const char* target = kApp) {
        // Each event carries its own field i, so records stay distinct; writing straight to the
        // sink skips the filter and the ZYQ_ macros.
        for (int i = 0; i < n; ++i)
            sink.write(make_event(Level::Info, target, "Event {i}", {{"i", i}}));
    }
};

TEST(OtlpEndpoint, TrailingSlashesAreAllRemoved) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://seq:5341", "http://seq:5341/ingest/otlp/v1/logs"},
        {"http://seq:5341/", "http://seq:5341/ingest/otlp/v1/logs"},
        {"http://seq:5341///", "http://seq:5341/ingest/otlp/v1/logs"},
        {"https://logs.example/seq/", "https://logs.example/seq/ingest/otlp/v1/logs"},
        {"///", "/ingest/otlp/v1/logs"},
        {"/", "/ingest/otlp/v1/logs"},
    };
    for (const auto& [url, endpoint] : cases) EXPECT_EQ(otlp_logs_endpoint(url), endpoint) << url;
}

TEST(OtlpResource, ThreeAttributesWithLossyOrUnknownHostName) {
    using Attrs = ResourceAttributes;
    // In every call here the resource has three attributes in this order, with host.name second,
    // which is why the later checks look at index 1.
    EXPECT_EQ(export_resource(std::string("desk")),
              (Attrs{{"service.version", "2026.01.05.10"},
                     {"host.name", "desk"},
                     {"Application", "Zyq.desk_gui_v2"}}));
    // A missing host name is reported as unknown.
    EXPECT_EQ(export_resource(std::nullopt)[1], (std::pair<std::string, std::string>{"host.name", "unknown"}));
    // A byte that can never occur in UTF-8 is replaced, and the rest of the name is kept.
    EXPECT_EQ(export_resource(std::string("\xff" "box"))[1].second, "\xEF\xBF\xBD" "box");
}

TEST_F(LogExportTest, ExportsAdmittedEventsAsOtlpRecords) {
    FakeHttpServer server;
    auto ex = build(server.origin(), "secret-key");
    // before and after bracket the events, so each record's observed time must lie between them.
    const auto before = std::chrono::system_clock::now();
    ZYQ_INFO(kApp, "Starting Zyq Desk v2");
    ZYQ_DEBUG(kAudio, "Opened {device:?} at {rate} Hz", {"device", "Mic \"A\""}, {"rate", 48000},
              {"flag", true}, {"count", -3}, {"big", 18446744073709551615ull}, {"ratio", 0.5},
              {"note", "plain"});
    ZYQ_WARN(kApp, "Careful");
    ZYQ_ERROR(kApp, "Broken: {e}", {"e", "disk full"});
    ZYQ_DEBUG("other::crate", "filtered out by the default list");
    // An event on the export's own diagnostics target must not be exported; the record counts
    // below (three app records, one audio record) show that it was left out.
    emit_diagnostic(Level::Error, kExportDiagnosticsTarget, "diagnostics stay on the console");
    const auto after = std::chrono::system_clock::now();
    // Shutting down flushes the queue. With fewer than 512 records and the timer an hour away,
    // this flush is what sends the single request.
    shutdown_logging(std::move(ex.handle));

    ASSERT_EQ(server.request_count(), 1u);
    const FakeRequest req = server.requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/ingest/otlp/v1/logs");
    EXPECT_EQ(req.header("Content-Type"), "application/x-protobuf");
    // The configured key travels in this header with the export.
    EXPECT_EQ(req.header("X-Seq-ApiKey"), "secret-key");

    const auto msg = decode(req);
    ASSERT_EQ(msg.resource_logs_size(), 1);
    const auto& rl = msg.resource_logs(0);
    std::map<std::string, std::string> resource;
    for (const auto& kv : rl.resource().attributes()) {
        EXPECT_TRUE(kv.value().has_string_value()) << kv.key();
        resource[kv.key()] = kv.value().string_value();
    }
    EXPECT_EQ(resource, (std::map<std::string, std::string>{{"service.version", "2026.01.05.10"},
                                                            {"host.name", "test-host"},
                                                            {"Application", "Zyq.desk_gui_v2"}}));

    // Records are grouped into one scope per target, each with an empty version and no scope
    // attributes; here the kApp scope comes first.
    ASSERT_EQ(rl.scope_logs_size(), 2);
    const auto& app = rl.scope_logs(0);
    const auto& audio = rl.scope_logs(1);
    EXPECT_EQ(app.scope().name(), kApp);
    EXPECT_EQ(audio.scope().name(), kAudio);
    for (const auto* s : {&app, &audio}) {
        EXPECT_EQ(s->scope().version(), "");
        EXPECT_EQ(s->scope().attributes_size(), 0);
    }

    ASSERT_EQ(app.log_records_size(), 3);
    struct Expected {
        const char* body;
        int number;
        const char* text;
    };
    // 9, 13 and 17 are the OTLP severity numbers for INFO, WARN and ERROR; DEBUG, checked further
    // down, is 5.
    const Expected app_records[] = {{"Starting Zyq Desk v2", 9, "INFO"},
                                    {"Careful", 13, "WARN"},
                                    {"Broken: disk full", 17, "ERROR"}};
    for (int i = 0; i < 3; ++i) {
        const auto& r = app.log_records(i);
        EXPECT_EQ(r.body().string_value(), app_records[i].body);
        EXPECT_EQ(static_cast<int>(r.severity_number()), app_records[i].number);
        EXPECT_EQ(r.severity_text(), app_records[i].text);
        // Only the observed time is set: the event time stays zero, and no trace or span ids are
        // attached.
        EXPECT_EQ(r.time_unix_nano(), 0u);
        EXPECT_TRUE(r.trace_id().empty() && r.span_id().empty());
        auto ns = [](auto t) {
            return static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
        };
        EXPECT_GE(r.observed_time_unix_nano(), ns(before));
        EXPECT_LE(r.observed_time_unix_nano(), ns(after));
    }
    const auto& err = app.log_records(2);
    // The event's fields come first, in template order, followed by the template itself as
    // message_template.text.
    ASSERT_EQ(err.attributes_size(), 2);
    EXPECT_EQ(err.attributes(0).key(), "e");
    EXPECT_EQ(err.attributes(0).value().string_value(), "disk full");
    EXPECT_EQ(err.attributes(1).key(), "message_template.text");
    EXPECT_EQ(err.attributes(1).value().string_value(), "Broken: {e}");

    ASSERT_EQ(audio.log_records_size(), 1);
    const auto& d = audio.log_records(0);
    EXPECT_EQ(static_cast<int>(d.severity_number()), 5);
    EXPECT_EQ(d.severity_text(), "DEBUG");
    // {device:?} renders the debug form, in which the value is quoted and its inner quotes
    // escaped; the attribute checked below holds that same text.
    EXPECT_EQ(d.body().string_value(), "Opened \"Mic \\\"A\\\"\" at 48000 Hz");
    std::vector<std::string> keys;
    for (const auto& kv : d.attributes()) keys.push_back(kv.key());
    EXPECT_THAT(keys, ::testing::ElementsAre("device", "rate", "flag", "count", "big", "ratio", "note",
                                           "message_template.text"));
    EXPECT_EQ(d.attributes(0).value().string_value(), "\"Mic \\\"A\\\"\"");
    EXPECT_EQ(d.attributes(1).value().string_value(), "48000");  // placeholders keep their text
    // Fields that are not placeholders keep their type, so bool, int and double values go out as
    // typed OTLP values.
    EXPECT_TRUE(d.attributes(2).value().has_bool_value());
    EXPECT_TRUE(d.attributes(2).value().bool_value());
    EXPECT_EQ(d.attributes(3).value().int_value(), -3);
    // The largest unsigned 64-bit value does not fit OTLP's signed int_value, so it is sent as
    // text.
    EXPECT_EQ(d.attributes(4).value().string_value(), "18446744073709551615");
    EXPECT_EQ(d.attributes(5).value().double_value(), 0.5);
    EXPECT_EQ(d.attributes(6).value().string_value(), "plain");
    EXPECT_EQ(d.attributes(7).value().string_value(), "Opened {device:?} at {rate} Hz");

    // Shut down: later events reach only the console.
    ZYQ_INFO(kApp, "after shutdown");
    // The pause gives any late export time to arrive; the count staying at one shows that shutdown
    // detached the export.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(LogExportTest, EmptyKeySendsNoHeaderAndSlashesNeverDoubleThePath) {
    FakeHttpServer server;
    // Each base URL, with zero, one or three trailing slashes, must post to the same path.
    for (const char* suffix : {"", "/", "///"}) {
        SCOPED_TRACE(suffix);
        // An empty key must leave the API key header out entirely rather than send it empty, as
        // the header_values check below requires.
        auto ex = build(server.origin() + suffix, "", options(), false);
        write(*ex.sink, 1);
        shutdown_logging(std::move(ex.handle));
    }
    ASSERT_EQ(server.request_count(), 3u);
    for (const auto& r : server.requests()) {
        EXPECT_EQ(r.target, "/ingest/otlp/v1/logs");
        EXPECT_TRUE(r.header_values("X-Seq-ApiKey").empty());
        EXPECT_EQ(record_count(r), 1u);
    }
}

TEST_F(LogExportTest, AddressThatIsNoAddressOrPlainHttpBeyondLoopbackFailsToBuild) {
    // The API key goes with every export: plain http only to this machine, and one reading
    // of the address (no user info, backslash or other spelling that hides the real host).
    struct Case {
        const char* url;
        const char* cause;
    } cases[] = {
        {"http://bad host:1", "Log server address is not valid: "},
        {"///", "Log server address is not valid: "},
        {"http://192.0.2.10\\@127.0.0.1:9", "Log server address is not valid: "},
        {"http://user@127.0.0.1:9", "Log server address is not valid: "},
        {"http://192.0.2.10:5341", "Log server address must use https: http://192.0.2.10:5341"},
        {"ftp://127.0.0.1:9", "Log server address must use https: "},
    };
    // Every cause follows the same fixed prefix; the https case also shows that the rejected
    // address is quoted in full.
    for (const auto& c : cases) {
        auto built = build_log_export(LogExportTarget{c.url, "key"}, options());
        ASSERT_FALSE(built.ok()) << c.url;
        EXPECT_THAT(built.error().message(), StartsWith(std::string("Failed to build OTLP log exporter: ") + c.cause))
            << c.url;
    }
    // Plain http is accepted for the loopback address and for localhost alike.
    for (const char* url : {"http://127.0.0.1:1", "http://localhost:1"}) {
        auto built = build_log_export(LogExportTarget{url, "key"}, options());
        EXPECT_TRUE(built.ok()) << url << ": " << built.error().full();
    }
}

TEST_F(LogExportTest, RejectedBatchIsReportedOnceAndDropped) {
    // Every request gets a 401 with a text body, and that body must appear in the reported
    // failure.
    FakeHttpServer server([](const FakeRequest&) {
        return FakeResponse{401, "Invalid API key"};
    });
    auto ex = build(server.origin(), "secret-key");
    ::testing::internal::CaptureStderr();
    ZYQ_INFO(kApp, "one");
    ZYQ_INFO(kApp, "two");
    shutdown_logging(std::move(ex.handle));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The failure names the full endpoint, the status and the answer's body. It appears in the
    // batch error line and again in the flush error at shutdown.
    const std::string failure = "OTLP export to " + server.origin() +
                                "/ingest/otlp/v1/logs failed with status 401: Invalid API key";
    // Both records were in one batch, so a single error reports a count of 2.
    EXPECT_THAT(err, HasSubstr("ERROR otlp_export: Failed to export 2 log records: " + failure));
    EXPECT_THAT(err, HasSubstr("Error flushing logger provider: " + failure + "\n"));
    // The API key must not leak into any error text.
    EXPECT_THAT(err, Not(HasSubstr("secret-key")));
    EXPECT_EQ(server.request_count(), 1u);  // never retried
}

// A refusal without end is read up to 256 KiB and no further: the flush fails at once, the
// failure quotes the start of it, and the process holds no more than a little of what came.
TEST_F(LogExportTest, EndlessRefusalIsCutAtItsCap) {
    FakeHttpServer server([](const FakeRequest&) {
        // The server sends 64 KiB chunks every millisecond and never ends the body.
        return FakeResponse{.status = 401, .chunk = std::string(64 * 1024, 'x'), .chunk_interval = 1ms};
    });
    ExportOptions o = options();
    // A limit far beyond the bound below, so that only an export ended at its cap meets it,
    // however busy the machine.
    o.export_timeout = 60s;
    auto ex = build(server.origin(), "", o, false);
    write(*ex.sink, 1);
    // Peak memory is measured from here, so only the shutdown's reading of the answer counts
    // against the 64 MiB bound below.
    zyq::testing::reset_peak_resident();
    const size_t idle = zyq::testing::resident_bytes();
    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    shutdown_logging(std::move(ex.handle));
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_LT(took, 20s);
    EXPECT_LT(zyq::testing::peak_resident_bytes() - idle, 64u << 20);
    // The printed failure quotes only the first 1024 characters of the answer, followed by an
    // ellipsis, and nothing else reaches stderr.
    EXPECT_EQ(err, "Error flushing logger provider: OTLP export to " + server.origin() +
                       "/ingest/otlp/v1/logs failed with status 401: " + std::string(1024, 'x') + "\u2026\n");
}

// What a log server answers reaches the terminal escaped in the exit line: it can neither
// steer the terminal nor start a line that looks like the program's own.
TEST_F(LogExportTest, ExitLinesAreEscapedAsTheConsoleEscapes) {
    // The body holds terminal escape sequences and a newline, followed by a line shaped like the
    // console's own output.
    const std::string hostile = "\x1b]0;owned\x07\x1b[2J\n2026-01-05T10:00:00.000000Z  INFO zyq_desk_v2: forged";
    FakeHttpServer server([&](const FakeRequest&) { return FakeResponse{400, hostile}; });
    auto ex = build(server.origin(), "", options(), false);
    write(*ex.sink, 1);
    ::testing::internal::CaptureStderr();
    shutdown_logging(std::move(ex.handle));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error flushing logger provider: OTLP export to " + server.origin() +
                  "/ingest/otlp/v1/logs failed with status 400: \\u{1b}]0;owned\\u{7}\\u{1b}[2J\\n"
                  "2026-01-05T10:00:00.000000Z  INFO zyq_desk_v2: forged\n");

    // So does the start-up warning, which quotes a configured address that is no address.
    ::testing::internal::CaptureStderr();
    // init_logging returns null when the export cannot be built and prints a warning that it is
    // using the console only.
    EXPECT_EQ(init_logging(LogExportTarget{"http://127.0.0.1:1/\x1b[2J\x07", ""}), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: Failed to setup Seq logging: Failed to build OTLP log exporter: Log server address is not "
              "valid: http://127.0.0.1:1/\\u{1b}[2J\\u{7}. Using console only.\n");
}

TEST_F(LogExportTest, SlowServerCostsOnlyTheBatch) {
    // The server holds every answer, so only the 300 ms limit can end the request.
    FakeHttpServer server([](const FakeRequest&) { return FakeResponse{.hold = true}; });
    ExportOptions o = options();
    o.export_timeout = 300ms;
    auto ex = build(server.origin(), "", o, false);
    write(*ex.sink, 1);
    ::testing::internal::CaptureStderr();
    shutdown_logging(std::move(ex.handle));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The held answer is released only after shutdown has returned, which shows that shutdown did
    // not wait on the server beyond the limit.
    server.release();
    EXPECT_THAT(err, HasSubstr("Error flushing logger provider: OTLP export to " + server.origin() +
                               "/ingest/otlp/v1/logs failed: HTTP request failed: request "
                               "timed out after 300 ms\n"));
}

// The exit exports everything still queued and waits for each answer, however slow, so the
// last lines of a run (the shut-down line among them) reach the log server.
TEST_F(LogExportTest, ExitExportsEverythingQueuedAndWaitsForEachAnswer) {
    // Each answer comes after 600 ms. The 1300 records need at least three requests of at most 512
    // each, and each answer is awaited.
    FakeHttpServer server([](const FakeRequest&) { return FakeResponse{.delay = 600ms}; });
    auto ex = build(server.origin(), "", options(), false);
    write(*ex.sink, 1299);
    // The shut-down line is written last, so it must be the last record of the last request.
    ex.sink->write(make_event(Level::Info, kApp, "Zyq Desk v2 shutting down", {}));
    ::testing::internal::CaptureStderr();
    shutdown_logging(std::move(ex.handle));
    // No failure is printed, although every answer is slow.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    EXPECT_EQ(total_records(server), 1300u);
    const auto last = decode(server.requests().back());
    const auto& scope = last.resource_logs(0).scope_logs(0);
    EXPECT_EQ(scope.log_records(scope.log_records_size() - 1).body().string_value(), "Zyq Desk v2 shutting down");
}

TEST_F(LogExportTest, RedirectsStayWithinTheOrigin) {
    FakeHttpServer elsewhere;
    FakeHttpServer server([&](const FakeRequest& r) {
        if (r.target == "/away/ingest/otlp/v1/logs")
            return FakeResponse{.status = 307, .headers = {{"Location", elsewhere.origin() + "/steal"}}};
        if (r.target == "/moved/ingest/otlp/v1/logs")
            return FakeResponse{.status = 308, .headers = {{"Location", "/ingest/otlp/v1/logs"}}};
        return FakeResponse{};
    });

    // With the base path /away the export posts to /away/ingest/otlp/v1/logs, which redirects to
    // another server. The redirect is refused, so that server never sees the key.
    auto away = build(server.origin() + "/away", "secret-key", options(), false);
    write(*away.sink, 1);
    ::testing::internal::CaptureStderr();
    shutdown_logging(std::move(away.handle));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("HTTP request failed: redirect to another origin refused"));
    EXPECT_EQ(elsewhere.request_count(), 0u);

    // A 308 to a path on the same origin is followed. The requests go to away, then moved, then
    // the final path, three in all; the last still carries the key and both records.
    auto moved = build(server.origin() + "/moved", "secret-key", options(), false);
    write(*moved.sink, 2);
    ::testing::internal::CaptureStderr();
    shutdown_logging(std::move(moved.handle));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].target, "/ingest/otlp/v1/logs");
    EXPECT_EQ(seen[2].header("X-Seq-ApiKey"), "secret-key");
    EXPECT_EQ(record_count(seen[2]), 2u);
}

TEST_F(LogExportTest, FullBatchesGoOutAtMost512AtATime) {
    FakeHttpServer server;
    auto ex = build(server.origin(), "", options(), false);
    // 1300 records are written with the timer an hour away: two full batches of 512 leave on their
    // own, and the remaining 276 wait for the shutdown flush.
    write(*ex.sink, 1300);
    // Without a flush and with the schedule far away, only full batches leave.
    ASSERT_TRUE(server.wait_for_requests(2));
    shutdown_logging(std::move(ex.handle));
    const auto seen = server.requests();
    // Only the first two request sizes are fixed; whatever the flush sends is checked only against
    // the 512 cap and the total.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(record_count(seen[0]), 512u);
    EXPECT_EQ(record_count(seen[1]), 512u);
    for (const auto& r : seen) EXPECT_LE(record_count(r), 512u);
    EXPECT_EQ(total_records(server), 1300u);
}

TEST_F(LogExportTest, ScheduledExportRunsWithoutFlush) {
    FakeHttpServer server;
    ExportOptions o = options();
    // A 100 ms timer sends the three records without any flush or full batch.
    o.batch.scheduled_delay = 100ms;
    auto ex = build(server.origin(), "", o, false);
    write(*ex.sink, 3);
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(total_records(server), 3u);
    shutdown_logging(std::move(ex.handle));
}

TEST_F(LogExportTest, QueueHolds2048RecordsAndDropsTheRest) {
    FakeHttpServer server([](const FakeRequest&) { return FakeResponse{.hold = true}; });
    ExportOptions o = options();
    o.batch.scheduled_delay = 50ms;
    auto ex = build(server.origin(), "", o);
    write(*ex.sink, 1);
    // The export thread now waits for the held answer; nothing leaves the queue.
    ASSERT_TRUE(server.wait_for_requests(1));
    ::testing::internal::CaptureStderr();
    // 3000 records reach a queue that holds 2048, so 952 are dropped. The full-queue warning must
    // be printed once, and the drop count must be reported.
    write(*ex.sink, 3000);
    // Releasing the held answer lets the 2048 queued records go out at shutdown.
    server.release();
    shutdown_logging(std::move(ex.handle));
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(total_records(server), 1u + 2048u);
    const std::string full = "Log export queue is full (2048 records)";
    ASSERT_THAT(err, HasSubstr(full));
    // find and rfind return the same position only when the text occurs exactly once.
    EXPECT_EQ(err.find(full), err.rfind(full));  // reported once
    EXPECT_THAT(err, HasSubstr("952 log records were dropped because the export queue was full"));
}

TEST_F(LogExportTest, UnreachableServerIsReportedAtTheFlushOnlyWhenRecordsWait) {
    // The port was just closed, so every connection to it is refused.
    const std::string origin = "http://127.0.0.1:" + std::to_string(closed_port());

    // With nothing queued, the flush sends nothing and prints nothing.
    auto idle = build(origin, "", options(), false);
    ::testing::internal::CaptureStderr();
    shutdown_logging(std::move(idle.handle));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    auto busy = build(origin, "", options(), false);
    write(*busy.sink, 2);
    ::testing::internal::CaptureStderr();
    shutdown_logging(std::move(busy.handle));
    // With two records waiting, the flush tries to send them and reports the refused connection.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error flushing logger provider: OTLP export to " + origin +
                  "/ingest/otlp/v1/logs failed: HTTP request failed: Connection refused\n");
}

}  // namespace
}  // namespace zyq::log
