// Events, their console lines and the call-site filter.

#include <gmock/gmock.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "logging/console.h"
#include "logging/log.h"
#include "logging/pipeline.h"

namespace zyq::log {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// The target used by the events in these tests; it appears in every console line.
constexpr const char* kApp = "zyq_desk_v2";

// 2026-01-05T10:20:30.123456Z
std::chrono::system_clock::time_point fixed_time() {
    using namespace std::chrono;
    // sys_days counts in UTC, so the stamp formats the same in any local time zone; the
    // microseconds fill the six fraction digits.
    return sys_days{year{2026} / 1 / 5} + hours{10} + minutes{20} + seconds{30} +
           microseconds{123456};
}

// Reduces fields to their name and rendered text so whole lists can be compared.
std::vector<std::pair<std::string, std::string>> fields_of(const Event& ev) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : ev.fields) out.emplace_back(f.name, f.text);
    return out;
}

TEST(LogEvent, PlaceholdersTakeTheFormTheyAskFor) {
    // {text} shows the value as it is, {text:?} quotes and escapes it, {{ and }} become literal
    // braces, and an unknown {missing} stays as written.
    Event ev = make_event(Level::Info, kApp, "Got {text} and {text:?}, {n:?} {{braces}} {missing}",
                          {{"extra", "x"}, {"n", 7}, {"text", "a \"b\""}});
    EXPECT_EQ(ev.message, "Got a \"b\" and \"a \\\"b\\\"\", 7 {braces} {missing}");
    // Placeholders in template order, the further field, then the template.
    EXPECT_THAT(fields_of(ev),
                ElementsAre(std::pair<std::string, std::string>{"text", "a \"b\""},
                            std::pair<std::string, std::string>{"n", "7"},
                            std::pair<std::string, std::string>{"extra", "x"},
                            std::pair<std::string, std::string>{
                                "message_template.text",
                                "Got {text} and {text:?}, {n:?} {{braces}} {missing}"}));
    // The placeholder's field is marked Formatted, while the extra field passed outside the
    // template stays Text.
    EXPECT_EQ(ev.fields[0].kind, Field::Kind::Formatted);
    EXPECT_EQ(ev.fields[2].kind, Field::Kind::Text);

    Event named = make_event(Level::Info, kApp, "Configuration loaded: {environment:?}",
                             {{"environment", Value::name("Production")}, {"flag", true},
                              {"count", -2}, {"size", 3u}, {"ratio", 0.25}});
    EXPECT_EQ(named.message, "Configuration loaded: Production");
    EXPECT_EQ(named.fields[1].kind, Field::Kind::Bool);
    EXPECT_EQ(named.fields[2].kind, Field::Kind::Int);
    EXPECT_EQ(named.fields[3].kind, Field::Kind::UInt);
    EXPECT_EQ(named.fields[4].kind, Field::Kind::Double);
    EXPECT_EQ(named.fields[4].text, "0.25");
}

TEST(ConsoleLine, PlainLineHasEveryPieceInOrder) {
    Event ev = make_event(Level::Info, kApp, "UI language resolved: {language:?}",
                          {{"language", Value::name("English")},
                           {"setting", Value::name("Auto")},
                           {"path", "/tmp/a \"b\"\n"}});
    ev.time = fixed_time();
    // The line is the stamp, the level, the target and the message, then each field as name=value
    // with text values quoted and escaped, and the template last; the newline inside path stays
    // escaped.
    EXPECT_EQ(format_console_line(ev, false),
              "2026-01-05T10:20:30.123456Z  INFO zyq_desk_v2: UI language resolved: English "
              "language=English setting=Auto path=\"/tmp/a \\\"b\\\"\\n\" "
              "message_template.text=\"UI language resolved: {language:?}\"\n");

    // Levels are padded to five characters, so INFO and WARN carry a leading space.
    const std::pair<Level, const char*> levels[] = {{Level::Trace, "TRACE"},
                                                    {Level::Debug, "DEBUG"},
                                                    {Level::Info, " INFO"},
                                                    {Level::Warn, " WARN"},
                                                    {Level::Error, "ERROR"}};
    for (const auto& [level, text] : levels) {
        Event e = make_event(level, "t", "m", {});
        e.time = fixed_time();
        EXPECT_EQ(format_console_line(e, false),
                  std::string("2026-01-05T10:20:30.123456Z ") + text +
                      " t: m message_template.text=\"m\"\n");
    }
}

TEST(ConsoleLine, ColoursOnlyAddEscapes) {
    Event ev = make_event(Level::Warn, kApp, "Disk {name}", {{"name", "sda"}, {"free", 3}});
    ev.time = fixed_time();
    const std::string coloured = format_console_line(ev, true);
    EXPECT_THAT(coloured, HasSubstr("\x1b[33m WARN"));  // level by severity
    EXPECT_THAT(coloured, HasSubstr("\x1b[3mfree"));    // italic field names
    EXPECT_THAT(coloured, HasSubstr("\x1b[2m2026-"));   // dimmed time stamp
    // Removing every SGR escape must give back the plain line, which shows that colour changes no
    // other character.
    const std::string stripped = std::regex_replace(coloured, std::regex("\x1b\\[[0-9;]*m"), "");
    EXPECT_EQ(stripped, format_console_line(ev, false));
    EXPECT_EQ(format_console_line(ev, false).find('\x1b'), std::string::npos);
}

// Resets the global pipeline around each test, so each test can install it once.
class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override { reset_pipeline_for_tests(); }
    void TearDown() override { reset_pipeline_for_tests(); }
};

// Counts how often a field expression is evaluated; the filter test reads it to see which events
// built their fields.
int g_evaluated = 0;
int evaluated() { return ++g_evaluated; }

TEST_F(PipelineTest, CallsTheFilterRejectsFormatNothing) {
    g_evaluated = 0;
    testing::internal::CaptureStderr();
    // Before installation, nothing is evaluated or printed.
    ZYQ_ERROR(kApp, "before installation {v}", {"v", evaluated()});
    install_pipeline(*Filter::parse_strict("info"), false, nullptr);
    ZYQ_DEBUG(kApp, "too verbose {v}", {"v", evaluated()});
    for (int i = 0; i < 3; ++i) ZYQ_INFO(kApp, "admitted {v}", {"v", evaluated()});
    const std::string err = testing::internal::GetCapturedStderr();
    // All three evaluations come from the admitted INFO events; the rejected DEBUG event and the
    // ERROR event logged before installation never evaluated their fields.
    EXPECT_EQ(g_evaluated, 3);
    EXPECT_THAT(err, testing::Not(HasSubstr("before installation")));
    EXPECT_THAT(err, testing::Not(HasSubstr("too verbose")));
    EXPECT_THAT(err, HasSubstr(" INFO zyq_desk_v2: admitted 3 v=3 message_template.text=\"admitted {v}\"\n"));
}

// What a peer sends (a hub text, a version, a user name) is logged in display form; the console
// shows it on one line, every control character escaped as the debug form escapes it.
TEST_F(PipelineTest, PeerTextsCannotSteerTheTerminalOrForgeALine) {
    install_pipeline(*Filter::parse_strict("info"), false, nullptr);
    const std::pair<std::string, std::string> cases[] = {
        {"\x1b[31mRED\x1b[0m", "\\u{1b}[31mRED\\u{1b}[0m"},
        {"\x1b]0;owned\x07\x1b[2J\x1b[H", "\\u{1b}]0;owned\\u{7}\\u{1b}[2J\\u{1b}[H"},
        {std::string("nul\0bel\a", 8), "nul\\0bel\\u{7}"},
        {"ok\rfake", "ok\\rfake"},
        {"x\n2026-01-05T10:20:30.123456Z ERROR zyq_desk_v2: forged",
         "x\\n2026-01-05T10:20:30.123456Z ERROR zyq_desk_v2: forged"},
        {"c1 \u009b2J \u0085 del\x7f", "c1 \\u{9b}2J \\u{85} del\\u{7f}"},
        {"plain \"quoted\" \\ привет", "plain \"quoted\" \\ привет"},
    };
    for (const auto& [value, shown] : cases) {
        testing::internal::CaptureStderr();
        ZYQ_INFO(kApp, "Final text: {text}", {"text", value}, {"extra", value});
        const std::string err = testing::internal::GetCapturedStderr();
        SCOPED_TRACE(shown);
        // There is one newline, at the very end, so no input can start a second line.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
        EXPECT_EQ(err.back(), '\n');
        for (char c : err.substr(0, err.size() - 1))
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << int(c);
        // The C1 control from the input must not pass through in its raw two-byte UTF-8 form.
        EXPECT_EQ(err.find("\xc2\x9b"), std::string::npos);
        // In the message and in the field of the placeholder alike; the further field is quoted.
        EXPECT_THAT(err, HasSubstr(" zyq_desk_v2: Final text: " + shown + " text=" + shown + " extra=\""));
    }
}

TEST_F(PipelineTest, SecondInstallationIsFatal) {
    // The threadsafe style runs the death statement in a freshly started copy of the test binary
    // rather than a plain fork of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A second installation must end the process with this message.
    EXPECT_DEATH(
        {
            install_pipeline(Filter(), false, nullptr);
            install_pipeline(Filter(), false, nullptr);
        },
        "failed to set global default subscriber");
}

TEST_F(PipelineTest, LinesFromManyThreadsNeverInterleave) {
    install_pipeline(*Filter::parse_strict("trace"), false, nullptr);
    // Eight threads each log 200 lines of 2000 repeated letters, one letter per thread, so lines
    // are long enough to tear if writes interleaved.
    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            const std::string payload(2000, static_cast<char>('a' + t));
            for (int i = 0; i < kEach; ++i)
                ZYQ_INFO(kApp, "{payload}", {"payload", payload}, {"thread", t});
        });
    for (auto& th : threads) th.join();
    const std::string err = testing::internal::GetCapturedStderr();

    // A whole line holds the stamp, INFO, the target, the message as one letter repeated 2000
    // times, the payload field, the thread digit and the template.
    const std::regex line_re(
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z  INFO zyq_desk_v2: ([a-h])\\1{1999} "
        "payload=\\1{2000} thread=(\\d) message_template.text=\"\\{payload\\}\"");
    std::vector<int> per_thread(kThreads, 0);
    size_t start = 0;
    int lines = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::smatch m;
        const std::string line = err.substr(start, end - start);
        ASSERT_TRUE(std::regex_match(line, m, line_re)) << "torn line " << lines;
        const int t = std::stoi(m[2]);
        // The letter must belong to the thread number in the same line, so no line mixes two
        // threads.
        EXPECT_EQ(m[1].str()[0], 'a' + t);
        ++per_thread[t];
        ++lines;
        start = end + 1;
    }
    // Every line must have arrived: 8 x 200 in total and 200 per thread.
    EXPECT_EQ(lines, kThreads * kEach);
    for (int n : per_thread) EXPECT_EQ(n, kEach);
}

}  // namespace
}  // namespace zyq::log
