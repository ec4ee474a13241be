#pragma once
// Small pieces every X request of this folder uses.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace zyq::x11 {

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
// An xcb reply (or event, or error), freed with it.
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Made when missing: a client that starts later uses the same atom.
inline xcb_atom_t intern(xcb_connection_t* conn, std::string_view name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        conn, xcb_intern_atom(conn, 0, uint16_t(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace zyq::x11
