#pragma once
// Blocking access to the desktop's Secret Service through QtKeychain. Every job runs on one
// long-lived thread of its own, so callers on any thread (with or without an event loop)
// can use it.

#include <QByteArray>
#include <chrono>
#include <string>

namespace zyq::token_storage::keyring {

enum class Outcome { Ok, NotFound, Unavailable, Failed };

struct Reply {
    Outcome outcome = Outcome::Failed;
    QByteArray data;
    std::string error;
};

inline constexpr const char* kService = "com.dvn.zyq";

Reply read(const std::string& key, std::chrono::milliseconds timeout);
Reply write(const std::string& key, const QByteArray& data, std::chrono::milliseconds timeout);
Reply remove(const std::string& key, std::chrono::milliseconds timeout);

}  // namespace zyq::token_storage::keyring
