#pragma once
// The forgotten-recording monitor's tick, with its warning shown in the window.

#include "recording/ui_message.h"
#include "services/quality_monitor/quality_monitor.h"

namespace zyq::app {

inline bool run_monitor_tick(quality_monitor::QualityMonitor& monitor, UiSender& ui) {
    return quality_monitor::run_monitor_tick(
        monitor, [&ui](uint32_t countdown_secs) { send_ui_message(ui, msg::ShowForgottenWarning{countdown_secs}); });
}

}  // namespace zyq::app
