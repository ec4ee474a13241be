/*
 * Renders log events as console lines and writes them, along with the program's own lines, to
 * standard error. format_console_line builds the timestamp, padded level, target, message and
 * fields, with ANSI styling when colours are on. write_console serializes all writers through one
 * mutex, so each line is written whole. Messages and non-text field values pass through
 * escape_controls, while text fields are quoted by debug_quote.
 */
#include "logging/console.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace zyq::log {

namespace {

// Every name is five characters wide so that the columns after the level line up.
const char* padded_level(Level l) {
    switch (l) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return " INFO";
        case Level::Warn: return " WARN";
        case Level::Error: return "ERROR";
        case Level::Off: return "  OFF";
    }
    return "";
}

// Magenta, blue, green and yellow for Trace to Warn; Error and Off are red.
const char* level_colour(Level l) {
    switch (l) {
        case Level::Trace: return "\x1b[35m";
        case Level::Debug: return "\x1b[34m";
        case Level::Info: return "\x1b[32m";
        case Level::Warn: return "\x1b[33m";
        default: return "\x1b[31m";
    }
}

constexpr const char* kDim = "\x1b[2m";
constexpr const char* kItalic = "\x1b[3m";
constexpr const char* kReset = "\x1b[0m";

// Shared by every console writer in the process and held for a whole write loop.
std::mutex g_console_mutex;

}  // namespace

void write_console(std::string_view bytes) {
    std::lock_guard lock(g_console_mutex);
    const char* p = bytes.data();
    size_t left = bytes.size();
    // write may accept fewer bytes than asked, so the loop resumes after them. On an error or a
    // zero return, the rest is dropped without a report.
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void write_console_line(std::string_view text) { write_console(escape_controls(text) + "\n"); }

std::string format_timestamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // Works in whole microseconds, so finer digits are cut off.
    auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
    auto secs = static_cast<std::time_t>(us / 1000000);
    long frac = static_cast<long>(us % 1000000);
    // Before the epoch the remainder is negative: -1 µs gives secs 0 and frac -1, corrected to
    // secs -1 and frac 999999, that is 1969-12-31T23:59:59.999999Z.
    if (frac < 0) {
        frac += 1000000;
        --secs;
    }
    std::tm tm{};
    // gmtime_r gives UTC into the caller's struct, so concurrent callers do not share a buffer.
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
    return buf;
}

std::string format_console_line(const Event& ev, bool colors) {
    std::string line;
    line.reserve(128 + ev.message.size());
    std::string ts = format_timestamp(ev.time);
    // Each styled part is followed by a reset so that its style does not leak into the message.
    if (colors) {
        line += kDim;
        line += ts;
        line += kReset;
        line += ' ';
        line += level_colour(ev.level);
        line += padded_level(ev.level);
        line += kReset;
        line += ' ';
        line += kDim;
        line += ev.target;
        line += ':';
        line += kReset;
    } else {
        line += ts;
        line += ' ';
        line += padded_level(ev.level);
        line += ' ';
        line += ev.target;
        line += ':';
    }
    line += ' ';
    line += escape_controls(ev.message);
    for (const auto& f : ev.fields) {
        line += ' ';
        if (colors) {
            line += kItalic;
            line += f.name;
            line += kReset;
            line += kDim;
            line += '=';
            line += kReset;
        } else {
            line += f.name;
            line += '=';
        }
        // Text values are quoted and other kinds print their rendered text, so a text "true" can
        // be told from a boolean.
        if (f.kind == Field::Kind::Text) line += debug_quote(f.text);
        else line += escape_controls(f.text);
    }
    line += '\n';
    return line;
}

}  // namespace zyq::log
