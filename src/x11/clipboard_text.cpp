#include "x11/clipboard_text.h"

#include <poll.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "x11/display_connection.h"
#include "x11/reply.h"

namespace zyq::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// The window one read asks the owner to answer on. Its end drops whatever a late or stalled
// owner still sends, so the next read starts clean.
class Requestor {
public:
    Requestor(xcb_connection_t* conn, xcb_window_t root) : conn_(conn), id_(xcb_generate_id(conn)) {
        // Parts of a transfer in parts are announced as changes of its property.
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(conn, XCB_COPY_FROM_PARENT, id_, root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    }
    ~Requestor() {
        xcb_destroy_window(conn_, id_);
        xcb_flush(conn_);
    }
    Requestor(const Requestor&) = delete;
    Requestor& operator=(const Requestor&) = delete;
    xcb_window_t id() const { return id_; }

private:
    xcb_connection_t* conn_;
    xcb_window_t id_;
};

// The next event that `wanted` accepts, or nothing once `deadline` has passed or the connection
// is lost; every other event is dropped (this connection serves the reads alone).
template <class Wanted>
Reply<xcb_generic_event_t> next_event(xcb_connection_t* conn, Clock::time_point deadline, Wanted wanted) {
    for (;;) {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) {
            Reply<xcb_generic_event_t> owned(ev);
            if (wanted(*ev)) return owned;
        }
        if (xcb_connection_has_error(conn)) return nullptr;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return nullptr;
        pollfd fd{xcb_get_file_descriptor(conn), POLLIN, 0};
        if (::poll(&fd, 1, int(left)) < 0 && errno != EINTR) return nullptr;
    }
}

template <class Event>
const Event* as(const xcb_generic_event_t& ev, uint8_t type) {
    return (ev.response_type & 0x7F) == type ? reinterpret_cast<const Event*>(&ev) : nullptr;
}

std::string latin1_to_utf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The property's value, at most `max_bytes`, deleted once read (which asks the owner of a
// transfer in parts for the next part).
Reply<xcb_get_property_reply_t> take_property(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t property,
                                              size_t max_bytes) {
    const uint32_t words = uint32_t(std::min<size_t>(max_bytes / 4 + 1, UINT32_MAX));
    return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
        conn, xcb_get_property(conn, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, words), nullptr));
}

std::string_view value_of(const xcb_get_property_reply_t& reply) {
    return {static_cast<const char*>(xcb_get_property_value(&reply)),
            size_t(xcb_get_property_value_length(&reply))};
}

Error too_long(size_t max_bytes) {
    return Error("The clipboard's text is longer than " + std::to_string(max_bytes) + " bytes");
}

Error no_answer(std::chrono::milliseconds limit) {
    return Error("The clipboard's owner did not answer within " + std::to_string(limit.count()) + " ms");
}

}  // namespace

Result<std::unique_ptr<ClipboardTextReader>> ClipboardTextReader::open() {
    auto connected = connect_display();
    if (!connected) return std::move(connected).error();
    return std::unique_ptr<ClipboardTextReader>(new ClipboardTextReader(*connected));
}

ClipboardTextReader::ClipboardTextReader(xcb_connection_t* conn)
    : conn_(conn),
      root_(xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root),
      clipboard_(intern(conn, "CLIPBOARD")),
      utf8_string_(intern(conn, "UTF8_STRING")),
      incr_(intern(conn, "INCR")),
      property_(intern(conn, "ZYQ_CLIPBOARD_TEXT")) {}

ClipboardTextReader::~ClipboardTextReader() { xcb_disconnect(conn_); }

Result<std::string> ClipboardTextReader::read(std::chrono::milliseconds limit, size_t max_bytes) {
    const auto deadline = Clock::now() + limit;
    if (xcb_connection_has_error(conn_)) return Error("The X display connection was lost");
    Requestor window(conn_, root_);
    for (const xcb_atom_t target : {utf8_string_, xcb_atom_t(XCB_ATOM_STRING)}) {
        auto text = convert(window.id(), target, {deadline, limit}, max_bytes);
        if (!text) return std::move(text).error();
        if (*text) return target == utf8_string_ ? std::move(**text) : latin1_to_utf8(**text);
    }
    return Error("The clipboard holds no text");
}

Result<std::optional<std::string>> ClipboardTextReader::convert(xcb_window_t window, xcb_atom_t target,
                                                                 Deadline until, size_t max_bytes) {
    xcb_convert_selection(conn_, window, clipboard_, target, property_, XCB_CURRENT_TIME);
    xcb_flush(conn_);
    auto answer = next_event(conn_, until.at, [&](const xcb_generic_event_t& ev) {
        const auto* n = as<xcb_selection_notify_event_t>(ev, XCB_SELECTION_NOTIFY);
        return n && n->requestor == window && n->selection == clipboard_;
    });
    if (!answer) return no_answer(until.limit);
    const xcb_atom_t property = reinterpret_cast<xcb_selection_notify_event_t*>(answer.get())->property;
    // Refused: nobody owns the clipboard, or it has no text in this form.
    if (property == XCB_ATOM_NONE) return std::optional<std::string>();

    auto value = take_property(conn_, window, property, max_bytes);
    if (!value) return Error("The clipboard's answer could not be read");
    if (value->type != incr_) {
        if (value->type == XCB_ATOM_NONE || value->format != 8) return std::optional<std::string>();
        if (value->bytes_after > 0 || size_t(value->value_len) > max_bytes) return too_long(max_bytes);
        return std::optional<std::string>(value_of(*value));
    }
    // In parts, each announced as a new value of the property, an empty one last. Taking the
    // first value asked for the first part.
    std::string text;
    for (;;) {
        auto ready = next_event(conn_, until.at, [&](const xcb_generic_event_t& ev) {
            const auto* p = as<xcb_property_notify_event_t>(ev, XCB_PROPERTY_NOTIFY);
            return p && p->window == window && p->atom == property && p->state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!ready) return no_answer(until.limit);
        auto part = take_property(conn_, window, property, max_bytes - text.size());
        if (!part) return Error("The clipboard's answer could not be read");
        if (part->value_len == 0) return std::optional<std::string>(std::move(text));
        if (part->format != 8) return Error("The clipboard's answer is not text");
        if (part->bytes_after > 0) return too_long(max_bytes);
        text.append(value_of(*part));
        if (text.size() > max_bytes) return too_long(max_bytes);
    }
}

}  // namespace zyq::x11
