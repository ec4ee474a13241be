#pragma once
// The tray icon and its menu: a QSystemTrayIcon (StatusNotifierItem on the session bus, XEmbed
// where that is all the desktop has) with a QMenu of four entries. A menu activation becomes
// a TrayCommand on a queue that the UI timer drains; nothing else reaches the window from here.
//
// Everything here runs on the UI thread of a QApplication.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "concurrency/channel.h"
#include "error.h"

namespace zyq::tray {

inline constexpr const char* kTarget = "zyq_desk_v2::services::tray";

enum class TrayCommand : uint8_t { ToggleRecording = 0, ShowWindow = 1, OpenSettings = 2, Quit = 3 };

// 16 x 16 RGBA, 8 bits a channel, rows top to bottom: a disc on a stand.
struct TrayImage {
    int width = 16;
    int height = 16;
    std::vector<uint8_t> rgba;  // 1024 bytes
};

// The idle (indigo) or recording (red) image; a new one on every call.
TrayImage make_tray_icon(bool recording);

struct TrayTexts {
    std::array<std::string, 4> entries;  // in TrayCommand order
    std::string tooltip;
};

// Fixed texts: the first entry names Ctrl+F11 whatever hotkey is configured.
const TrayTexts& tray_texts(bool english);

class TrayService {
public:
    ~TrayService();
    TrayService(const TrayService&) = delete;
    TrayService& operator=(const TrayService&) = delete;

    // The UI timer takes commands off this queue with try_recv, in activation order.
    Receiver<TrayCommand>& commands() { return commands_; }

    struct Parts;

private:
    friend Result<std::unique_ptr<TrayService>> create_tray(bool english);
    friend void set_tray_recording(TrayService& tray, bool recording);
    TrayService(std::unique_ptr<Parts> parts, Receiver<TrayCommand> commands);

    std::unique_ptr<Parts> parts_;
    Receiver<TrayCommand> commands_;
};

// Builds the menu and shows the icon with the idle image. Fails when there is no widgets
// application or no system tray on the desktop; the caller then runs without a tray.
Result<std::unique_ptr<TrayService>> create_tray(bool english);

// The recording or idle image; set again even when the state has not changed.
void set_tray_recording(TrayService& tray, bool recording);

}  // namespace zyq::tray
