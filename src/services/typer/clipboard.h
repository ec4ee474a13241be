#pragma once
// The clipboard as the typer sees it. The real one writes through Qt's clipboard, which lives on
// the UI thread: those calls from another thread are handed to that thread and waited for. The
// clipboard's text is read over an X connection of the caller's own, so the UI thread never
// waits on the program that owns the clipboard.

#include <chrono>
#include <memory>
#include <string>

#include "error.h"

namespace zyq::typer {

class ClipboardAccess {
public:
    virtual ~ClipboardAccess() = default;
    // Makes sure the clipboard can be reached for one paste.
    virtual Result<void> open() = 0;
    // Fails when the clipboard holds no text, or when its owner has not given it whole within
    // a second (one that never answers, dies or stalls). Never called on the UI thread.
    virtual Result<std::string> text() = 0;
    virtual Result<void> set_text(const std::string& text) = 0;
    // Waits until another application has read the text last set; false when it has not
    // within `limit`. Time in which the UI thread, which answers the read, is busy does not
    // count: the wait is that much longer.
    virtual bool wait_until_read(std::chrono::milliseconds limit) = 0;
    // True while the clipboard still holds the text last set through this access: nobody,
    // this program's own Copy included, has put anything there since.
    virtual bool holds_own_text() = 0;
    // Ends the paste's use; text written stays on the clipboard.
    virtual void close() = 0;
};

// Create on the UI thread, after the QGuiApplication. Calls made from other threads block
// until the UI thread's event loop has run them; once the UI side is gone they fail.
Result<std::shared_ptr<ClipboardAccess>> create_qt_clipboard();

}  // namespace zyq::typer
