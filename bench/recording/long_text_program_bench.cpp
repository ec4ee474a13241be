// The real program while the hub sends very long final texts: a private X display and session
// bus, the speech microphone, the test hub on 127.0.0.1 and another program's focused text
// window. Per recording, a final text of ZYQ_LONG_BYTES (1 MiB unless set) goes out every second
// for ZYQ_LONG_SECONDS (60), whenever a connection is open (65000 shows texts just under the
// hub message limit); meanwhile a screen reader's reading of the whole window is timed
// every quarter of a second (atspi_latency.py) and the program's resident memory sampled.
// Then a short final text is timed to the focused window, the recording is stopped by the
// hotkey, and the memory read again once it has settled. ZYQ_LONG_RECORDINGS recordings (3).
//
// Figures: idle and after-each-recording memory, its peak, the slowest and the median answer
// of the window, how many long texts were pasted, how many the program reported as dropped
// (a paste the focused window did not take in time among them) and how many neither, whether
// the text window that takes them ended before the program, the short text's time to the
// window (0: it never came within two minutes), the hotkey's Stop until the session ends, and
// the program's exit status.
// Beside them, the floor: the same reading of the window while idle. BM_FinalFlood sends such
// texts all at once instead (below).
#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QProcess>
#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "program_rig.h"
#include "support/process_memory.h"
#include "window_reader.h"

namespace zyq::testing {
namespace {

using Clock = std::chrono::steady_clock;

// "long final <tag> " and words up to `bytes`.
std::string long_text(const std::string& tag, size_t bytes) {
    std::string s = "long final " + tag + " ";
    static const char* words[] = {"lorem ", "ipsum ", "dolor ", "sit ", "amet, ", "consectetur ", "adipiscing ",
                                  "elit. "};
    for (size_t i = 0; s.size() < bytes; ++i) s += words[i % 8];
    s.resize(bytes);
    return s;
}

// The screen reader's readings of the window, started now for `seconds`.
class AnswerProbe {
public:
    AnswerProbe(const QProcessEnvironment& env, int seconds) {
        p_.setProcessEnvironment(env);
        p_.start(ZYQ_ATSPI_PYTHON, {qEnvironmentVariable("ZYQ_SOURCE_DIR") + "/bench/recording/atspi_latency.py",
                                    kProgramTitle, QString::number(seconds)});
        p_.waitForStarted(10000);
    }
    // The seconds of every reading; a failed one counts as the time it took.
    std::vector<double> finish() {
        p_.waitForFinished(120000);
        std::vector<double> out;
        for (const QByteArray& line : p_.readAllStandardOutput().split('\n'))
            if (!line.trimmed().isEmpty()) out.push_back(line.split(' ').first().toDouble());
        return out;
    }

private:
    QProcess p_;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

size_t count_of(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
    return n;
}

// Texts the program said it dropped: over-size hub messages, texts dropped on the way to the
// window, and pasted texts the focused window did not take in time.
size_t dropped_in(const std::string& log) {
    size_t n = count_of(log, "Hub connection closed with code 1009");
    n += texts_dropped(log);
    // The message with its count, not its template, which the same line holds too.
    const std::string not_taken = "not taken by the focused window within 3 s, it may be lost (";
    for (size_t p = log.find(not_taken); p != std::string::npos; p = log.find(not_taken, p + 1))
        n += std::isdigit(static_cast<unsigned char>(log[std::min(p + not_taken.size(), log.size() - 1)])) ? 1 : 0;
    return n;
}

// The program with the accessibility bus on, and another program's text window focused;
// under heaptrack, writing to `heaptrack_file`, when one is given.
struct ProgramUnderReader {
    explicit ProgramUnderReader(const char* heaptrack_file = nullptr) {
        rig.env().insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        a11y.emplace(rig.env());
        const auto start = [&] {
            return heaptrack_file ? rig.start_program("heaptrack", {"-o", heaptrack_file, binary_dir() + "/zyq"})
                                  : rig.start_program();
        };
        if (!rig.ready() || !a11y->ok()) {
            failure = "no microphone or accessibility bus";
        } else if (!start() || !rig.start_sink()) {
            failure = "the program did not start";
        }
    }
    ProgramRig rig;
    std::optional<AccessibilityBus> a11y;
    const char* failure = nullptr;
};

// The program's own process: the started one, or the first of its descendants called zyq (under
// heaptrack, whose script starts it).
long long program_pid(const QProcess& started) {
    std::vector<std::string> todo{std::to_string(started.processId())};
    for (size_t i = 0; i < todo.size(); ++i) {
        std::string name;
        std::ifstream("/proc/" + todo[i] + "/comm") >> name;
        if (name == "zyq") return std::stoll(todo[i]);
        std::ifstream children("/proc/" + todo[i] + "/task/" + todo[i] + "/children");
        for (std::string child; children >> child;) todo.push_back(child);
    }
    return started.processId();
}

// Presses the hotkey that stops the recording; the milliseconds until the session ends.
double stop_ms(ProgramRig& rig) {
    const size_t stops = count_of(rig.err(), "Stopping recording session");
    const auto pressed = Clock::now();
    press("ctrl+F11");
    wait_until([&] {
        rig.read_stderr();
        return count_of(rig.err(), "Stopping recording session") > stops;
    }, 120000, 20);
    return std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
}

void BM_LongFinalTexts(benchmark::State& state) {
    const int seconds = env_int("ZYQ_LONG_SECONDS", 60);
    const int recordings = env_int("ZYQ_LONG_RECORDINGS", 3);
    const size_t bytes = static_cast<size_t>(env_int("ZYQ_LONG_BYTES", 1 << 20));
    for (auto _ : state) {
        ProgramUnderReader under;
        if (under.failure) return state.SkipWithError(under.failure);
        ProgramRig& rig = under.rig;
        const qint64 pid = rig.program().processId();
        auto& hub = rig.hub();

        // The floor: the same readings while nothing happens.
        const std::vector<double> idle_answers = AnswerProbe(rig.env(), 3).finish();
        const double idle = resident_mb(pid);
        double peak = idle;
        std::vector<double> answers;
        size_t sent = 0, pasted = 0;
        double short_ms_max = 0, stop_ms_max = 0;
        for (int r = 1; r <= recordings; ++r) {
            const size_t conns = hub.connections().size();
            if (!press("ctrl+F11") || !hub.wait([&](const auto& c) { return c.size() > conns && c.back().items >= 10; }))
                return state.SkipWithError("no recording");
            AnswerProbe probe(rig.env(), seconds + 2);
            const auto t0 = Clock::now();
            // Texts go only to a connection that streams: after a close the program may pause
            // before it connects again, and what the hub sends meanwhile reaches nobody.
            const auto open = [](const std::vector<ConnectionView>& c) {
                return !c.empty() && !c.back().closed && c.back().items >= 1;
            };
            for (int k = 0; k < seconds; ++k) {
                if (open(hub.connections())) {
                    hub.send_final(long_text(std::to_string(r) + "." + std::to_string(k), bytes));
                    ++sent;
                }
                // Keep reading the program's log (a full pipe would hold its threads) until
                // the next second.
                while (Clock::now() < t0 + std::chrono::seconds(k + 1)) {
                    rig.read_stderr();
                    peak = std::max(peak, resident_mb(pid));
                    QThread::msleep(50);
                }
            }
            const std::string short_text = "short after long " + std::to_string(r);
            hub.wait(open);
            hub.send_final(short_text);
            const bool short_arrived = wait_until([&] {
                rig.read_stderr();
                return rig.typed().find(as_typed(short_text)) != std::string::npos;
            }, 120000, 100);
            if (short_arrived) {
                short_ms_max = std::max(short_ms_max, std::chrono::duration<double, std::milli>(
                                                          Clock::now() - hub.finals_sent_at().back()).count());
            }
            stop_ms_max = std::max(stop_ms_max, stop_ms(rig));
            const std::vector<double> a = probe.finish();
            answers.insert(answers.end(), a.begin(), a.end());
            // The typer's last pastes and the dropped connections' readers end within seconds.
            wait_until([&] {
                rig.read_stderr();
                return false;
            }, 8000, 100);
            state.counters["after_recording_" + std::to_string(r) + "_MB"] = resident_mb(pid);
        }
        const std::string typed = rig.typed();
        // A text window that died takes nothing more: the texts it missed are its own loss.
        state.counters["text_window_ended"] = rig.sink().state() == QProcess::NotRunning;
        for (int r = 1; r <= recordings; ++r)
            for (int k = 0; k < seconds; ++k)
                if (typed.find("final " + std::to_string(r) + "." + std::to_string(k) + " ") != std::string::npos) ++pasted;
        // What the typer still held is counted as it ends.
        state.counters["exit_status"] = rig.close_and_wait();
        const size_t dropped = dropped_in(rig.err());
        state.counters["idle_MB"] = idle;
        state.counters["peak_MB"] = peak;
        state.counters["slowest_answer_s"] = answers.empty() ? 0 : *std::max_element(answers.begin(), answers.end());
        state.counters["median_answer_s"] = median(answers);
        state.counters["idle_median_answer_s"] = median(idle_answers);
        state.counters["long_texts_sent"] = double(sent);
        state.counters["long_texts_pasted"] = double(pasted);
        state.counters["long_texts_reported_dropped"] = double(dropped);
        state.counters["long_texts_unaccounted"] = double(sent) - double(pasted) - double(dropped);
        state.counters["short_text_to_window_ms"] = short_ms_max;
        state.counters["stop_to_session_end_ms"] = stop_ms_max;
    }
}
BENCHMARK(BM_LongFinalTexts)->Unit(benchmark::kSecond)->Iterations(1);

// "F<k>" (four digits) and then, up to `bytes`: letters without a blank ("unbroken"),
// ideographs ("cjk") or words.
std::string flood_text(const std::string& kind, int k, size_t bytes) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "F%04d", k);
    std::string s = tag;
    if (kind == "cjk") {
        for (char32_t c = 0x4E00; s.size() + 3 <= bytes; c = c == 0x9000 ? 0x4E00 : c + 1)
            s += QString::fromUcs4(&c, 1).toStdString();
        return s;
    }
    static const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    for (size_t i = 0; s.size() < bytes; ++i) s += kind == "words" && i % 7 == 0 ? ' ' : letters[i % 26];
    return s;
}

// How many of the texts `tags` names are in `typed`, each after the one before it.
size_t in_order(const std::string& typed, const std::vector<std::string>& tags) {
    size_t n = 0, at = 0;
    for (const std::string& tag : tags) {
        const size_t p = typed.find(tag, at);
        if (p == std::string::npos) break;
        at = p + tag.size();
        ++n;
    }
    return n;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A hub's flood: ZYQ_FLOOD_TEXTS (300) final texts of ZYQ_FLOOD_BYTES (61440) sent at once,
// of ZYQ_FLOOD_KIND (unbroken, cjk or words). First the window's answers to a screen reader
// while they arrive, the time until the last is pasted (ZYQ_FLOOD_WAIT_S at most, 240), how
// many were pasted in order and the memory once the pastes are over; then a second flood that
// Stop (by the hotkey) and closing the window cut short, each timed (closing alone, and
// second_recording_started 0, when no second recording started within 20 s). ZYQ_FLOOD_LOG
// names a file for the program's log. ZYQ_FLOOD_HEAPTRACK names a file for heaptrack, which then
// runs the program, ended by SIGKILL once the memory after the flood is read.
void BM_FinalFlood(benchmark::State& state) {
    const int texts = env_int("ZYQ_FLOOD_TEXTS", 300);
    const size_t bytes = static_cast<size_t>(env_int("ZYQ_FLOOD_BYTES", 61440));
    const int wait_s = env_int("ZYQ_FLOOD_WAIT_S", 240);
    const std::string kind = std::getenv("ZYQ_FLOOD_KIND") ? std::getenv("ZYQ_FLOOD_KIND") : "unbroken";
    const char* heaptrack_file = std::getenv("ZYQ_FLOOD_HEAPTRACK");
    for (auto _ : state) {
        ProgramUnderReader under(heaptrack_file);
        if (under.failure) return state.SkipWithError(under.failure);
        ProgramRig& rig = under.rig;
        const long long pid = program_pid(rig.program());
        auto& hub = rig.hub();
        // The program's log is read all the while: a full pipe holds every thread that logs,
        // the window's among them, and the dropped connection's texts fill it fast.
        const auto record = [&] {
            const size_t conns = hub.connections().size();
            return press("ctrl+F11") && wait_until([&] {
                       rig.read_stderr();
                       const auto c = hub.connections();
                       return c.size() > conns && c.back().items >= 10;
                   }, 20000, 20);
        };
        const auto flood = [&](int first) {
            std::vector<std::string> tags;
            for (int k = first; k < first + texts; ++k) {
                hub.send_final(flood_text(kind, k, bytes));
                tags.push_back(flood_text(kind, k, 5));
            }
            return tags;
        };
        const auto settle = [&](int ms) {
            wait_until([&] {
                rig.read_stderr();
                return false;
            }, ms, 20);
        };

        settle(3000);
        const double idle = resident_mb(pid);
        const auto smaps = [&](const char* when) {
            if (const char* prefix = std::getenv("ZYQ_FLOOD_SMAPS"))
                std::ofstream(std::string(prefix) + when) << std::ifstream("/proc/" + std::to_string(pid) + "/smaps").rdbuf();
        };
        smaps("idle");
        double peak = idle;
        if (!record()) return state.SkipWithError("no recording");
        AnswerProbe probe(rig.env(), 20);
        const auto t0 = Clock::now();
        const std::vector<std::string> tags = flood(0);
        // The log every 20 ms, the pasted text (a file of megabytes) every 250 ms.
        int polls = 0;
        const bool all_pasted = wait_until([&] {
            rig.read_stderr();
            if (++polls % 12 != 0) return false;
            peak = std::max(peak, resident_mb(pid));
            return rig.typed().find(tags.back()) != std::string::npos;
        }, wait_s * 1000, 20);
        state.counters["last_pasted_s"] = all_pasted ? ms_since(t0) / 1000 : 0;
        const std::vector<double> answers = probe.finish();
        state.counters["pasted_in_order"] = double(in_order(rig.typed(), tags));
        settle(8000);
        state.counters["after_flood_MB"] = resident_mb(pid);
        smaps("after");
        if (heaptrack_file) {
            // Ended at once: what heaptrack reports as leaked is what was alive at this moment.
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            // heaptrack finishes its file before its script ends.
            rig.program().waitForFinished(120000);
            state.counters["idle_MB"] = idle;
            continue;
        }
        // What the long text on show holds: the same once a short text has replaced it.
        hub.send_final("short after the flood");
        settle(4000);
        state.counters["after_short_text_MB"] = resident_mb(pid);
        smaps("short");
        state.counters["stop_after_flood_ms"] = stop_ms(rig);
        settle(4000);

        // A recording that does not start still leaves the first flood's pastes to cut short.
        const bool second = record();
        state.counters["second_recording_started"] = second;
        if (second) {
            flood(texts);
            state.counters["stop_under_flood_ms"] = stop_ms(rig);
        }
        const auto closing = Clock::now();
        const auto closing_at = QDateTime::currentDateTimeUtc();
        QDateTime ended_at;
        // Timed to the program's end: reading the rest of its log (megabytes) comes after.
        if (QProcess::execute(binary_dir() + "/close_window", {kProgramTitle, "20"}) != 0) {
            state.counters["exit_status"] = -2;
        } else {
            QProcess& program = rig.program();
            const bool ended = program.waitForFinished(30000);
            state.counters["close_under_flood_ms"] = ms_since(closing);
            ended_at = QDateTime::currentDateTimeUtc();
            rig.read_stderr();
            state.counters["exit_status"] = !ended ? -3
                                            : program.exitStatus() == QProcess::NormalExit ? program.exitCode()
                                                                                           : -1;
        }
        // The program's log, for where the time went: ZYQ_FLOOD_LOG names the file, and a
        // line of the benchmark's own gives when the closing began and when the program ended.
        if (const char* log = std::getenv("ZYQ_FLOOD_LOG"))
            std::ofstream(log) << rig.err() << "benchmark: closing at " << closing_at.toString(Qt::ISODateWithMs).toStdString()
                               << ", the program ended at " << ended_at.toString(Qt::ISODateWithMs).toStdString() << "\n";
        state.counters["idle_MB"] = idle;
        state.counters["peak_MB"] = peak;
        state.counters["slowest_answer_s"] = answers.empty() ? 0 : *std::max_element(answers.begin(), answers.end());
        state.counters["median_answer_s"] = median(answers);
    }
}
BENCHMARK(BM_FinalFlood)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace zyq::testing
