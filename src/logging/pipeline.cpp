#include "logging/pipeline.h"

#include <QLoggingCategory>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

#include "logging/console.h"
#include "utf8.h"

namespace zyq::log {

namespace {

struct Pipeline {
    Filter filter;
    bool colors = true;
    std::shared_ptr<Sink> export_sink;
};

std::atomic<Pipeline*> g_pipeline{nullptr};
std::atomic<uint32_t> g_generation{0};
std::atomic<bool> g_console{true};
bool g_qt_connected = false;

Level qt_level(QtMsgType type) {
    switch (type) {
        case QtDebugMsg: return Level::Debug;
        case QtInfoMsg: return Level::Info;
        case QtWarningMsg: return Level::Warn;
        default: return Level::Error;
    }
}

void qt_message_handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    // Before the pipeline exists Qt's messages go out as Qt prints them, so that a failure
    // that ends the start-up (no platform plugin, no display) still says why. Their texts can
    // carry outside text (an environment variable's value): control characters are escaped
    // as the console escapes them.
    if (!g_pipeline.load(std::memory_order_acquire)) {
        // One line each: the line feeds that end some of Qt's texts go.
        QString text = qFormatLogMessage(type, ctx, msg);
        while (text.endsWith(QLatin1Char('\n'))) text.chop(1);
        write_console_line(text.toStdString());
        return;
    }
    const char* category = ctx.category ? ctx.category : "default";
    Level level = qt_level(type);
    if (!pipeline_admits(level, category)) return;
    Event ev{level, category, msg.toStdString(), {}, std::chrono::system_clock::now(), false};
    dispatch(std::move(ev));
}

// Qt's own categories are switched on exactly as far as the filter admits them.
void qt_category_filter(QLoggingCategory* category) {
    const char* name = category->categoryName();
    category->setEnabled(QtDebugMsg, pipeline_admits(Level::Debug, name));
    category->setEnabled(QtInfoMsg, pipeline_admits(Level::Info, name));
    category->setEnabled(QtWarningMsg, pipeline_admits(Level::Warn, name));
    category->setEnabled(QtCriticalMsg, pipeline_admits(Level::Error, name));
}

}  // namespace

Filter build_filter(const char* env_value) {
    std::optional<Filter> parsed;
    if (env_value && is_valid_utf8(env_value)) parsed = Filter::parse_strict(env_value);
    Filter f = parsed ? std::move(*parsed) : Filter::parse_lenient(Filter::kDefault);
    f.add({kExportDiagnosticsTarget, Level::Error});
    f.add({kClipboardTarget, Level::Error});
    return f;
}

bool colours_enabled(const char* v) {
    if (!v || !*v) return true;
    return !is_valid_utf8(v);
}

void install_pipeline(Filter filter, bool colors, std::shared_ptr<Sink> export_sink) {
    auto* p = new Pipeline{std::move(filter), colors, std::move(export_sink)};
    Pipeline* expected = nullptr;
    if (!g_pipeline.compare_exchange_strong(expected, p)) {
        delete p;
        write_console_line("failed to set global default subscriber");
        std::abort();
    }
    g_generation.fetch_add(1);
    g_max_level.store(static_cast<uint8_t>(p->filter.max_level()));
    connect_qt_messages();
    QLoggingCategory::installFilter(qt_category_filter);
}

void connect_qt_messages() {
    if (g_qt_connected) return;
    g_qt_connected = true;
    qInstallMessageHandler(qt_message_handler);
}

uint32_t pipeline_generation() { return g_generation.load(std::memory_order_acquire); }

bool pipeline_admits(Level level, std::string_view target) {
    Pipeline* p = g_pipeline.load(std::memory_order_acquire);
    return p && p->filter.admits(level, target);
}

void dispatch(Event&& ev) {
    Pipeline* p = g_pipeline.load(std::memory_order_acquire);
    if (!p) return;
    if (g_console.load(std::memory_order_relaxed)) write_console(format_console_line(ev, p->colors));
    if (p->export_sink && !ev.console_only) p->export_sink->write(ev);
}

void emit_diagnostic(Level level, std::string_view target, std::string message) {
    if (!pipeline_admits(level, target)) return;
    Event ev{level, target, std::move(message), {}, std::chrono::system_clock::now(), true};
    dispatch(std::move(ev));
}

void reset_pipeline_for_tests() {
    // The old pipeline is leaked on purpose: other threads may still hold it.
    g_pipeline.store(nullptr);
    g_max_level.store(static_cast<uint8_t>(Level::Off));
    g_generation.fetch_add(1);
}

void set_console_for_tests(bool on) { g_console.store(on, std::memory_order_relaxed); }

}  // namespace zyq::log
