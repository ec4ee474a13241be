#pragma once
// Reading the clipboard's text as any X client does, on a connection of its own: the thread
// that reads waits on the clipboard's owner, never the UI thread.

#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "error.h"

namespace zyq::x11 {

class ClipboardTextReader {
public:
    // Opens the reader's own connection to the display named by DISPLAY.
    static Result<std::unique_ptr<ClipboardTextReader>> open();
    ~ClipboardTextReader();
    ClipboardTextReader(const ClipboardTextReader&) = delete;
    ClipboardTextReader& operator=(const ClipboardTextReader&) = delete;

    // The CLIPBOARD selection as UTF8_STRING (its bytes as the owner sent them) or, when the
    // owner has no such form, as STRING (Latin-1, converted to UTF-8). Transfers in parts
    // (INCR) are read to their end. Fails when nobody owns the clipboard, the owner offers no
    // text, the whole answer has not come within `limit` (an owner that never answers, dies on
    // the request or stalls a transfer), or the text is longer than `max_bytes`. Blocks the
    // calling thread; one thread at a time.
    Result<std::string> read(std::chrono::milliseconds limit, size_t max_bytes);

private:
    explicit ClipboardTextReader(xcb_connection_t* conn);
    struct Deadline {
        std::chrono::steady_clock::time_point at;
        std::chrono::milliseconds limit;  // what `at` was set from, for the error
    };
    // The selection in one form; nothing when the owner refuses that form.
    Result<std::optional<std::string>> convert(xcb_window_t window, xcb_atom_t target, Deadline until,
                                               size_t max_bytes);

    xcb_connection_t* conn_;
    xcb_window_t root_;
    xcb_atom_t clipboard_, utf8_string_, incr_, property_;
};

}  // namespace zyq::x11
