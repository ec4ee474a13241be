#pragma once
// Global hotkeys on the X11 server: passive key grabs on the root window, on a connection
// and a thread of their own. Every manager reports into one process-wide event queue.

#include <cstdint>
#include <memory>

#include "concurrency/channel.h"
#include "error.h"
#include "services/hotkey/keys.h"

namespace zyq::hotkey {

enum class HotKeyState { Pressed, Released };

struct GlobalHotKeyEvent {
    uint32_t id;
    HotKeyState state;
};

class GlobalHotKeyManager {
public:
    // Connects to the display named by DISPLAY.
    static Result<std::unique_ptr<GlobalHotKeyManager>> create();
    // Ends every grab of this manager.
    ~GlobalHotKeyManager();

    // Grabs the combination (with and without Num Lock and Caps Lock). Fails when another
    // client holds it or the keyboard map has no key for it.
    Result<void> register_hotkey(const HotKey& hotkey);

    // The process-wide queue: one Pressed per physical press (key repeat is not reported)
    // and one Released per release of a registered combination.
    static Receiver<GlobalHotKeyEvent>& events();

    struct Impl;

private:
    explicit GlobalHotKeyManager(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zyq::hotkey
