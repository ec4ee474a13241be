#pragma once
// The process-wide log pipeline: filter, console on standard error, optional export sink.

#include <memory>
#include <string_view>

#include "logging/filter.h"
#include "logging/log.h"
#include "logging/sink.h"

namespace zyq::log {

// Target of the exporter's own diagnostics; held at ERROR whatever the filter says.
inline constexpr const char* kExportDiagnosticsTarget = "otlp_export";
// Qt's X11 clipboard diagnostics; held at ERROR likewise.
inline constexpr const char* kClipboardTarget = "qt.qpa.clipboard";

// Builds the filter from ZYQ_LOG (strict) or the default list, plus the two fixed directives.
Filter build_filter(const char* env_value);
// Colours stay on unless NO_COLOR is set to a non-empty UTF-8 value.
bool colours_enabled(const char* no_color_value);

// Installs the pipeline once; a second installation is fatal. `export_sink` may be null.
void install_pipeline(Filter filter, bool colors, std::shared_ptr<Sink> export_sink);

// Routes Qt's own messages into the pipeline; until it is installed they go to standard error
// as Qt prints them, control characters escaped.
void connect_qt_messages();

// 0 before installation; changes whenever a pipeline is installed.
uint32_t pipeline_generation();
bool pipeline_admits(Level level, std::string_view target);
// Writes an admitted event to the console and the export.
void dispatch(Event&& ev);
// Events of the logging machinery: filtered, shown on the console, never exported.
void emit_diagnostic(Level level, std::string_view target, std::string message);

// Lets a test process install a fresh pipeline; the program never calls it.
void reset_pipeline_for_tests();
// Lets a test keep the console quiet and show what it captured only when it fails, so that a
// failure's own lines come first in its output.
void set_console_for_tests(bool on);

}  // namespace zyq::log
