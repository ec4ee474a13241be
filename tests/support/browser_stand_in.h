#pragma once
// Waiting for the browser stand-in (tests/services/auth/oidc/xdg-open): it returns at once, as a
// real opener does, and loads its pages in the background, storing each beside itself. Its
// folder can go only once every page has loaded: a removal while one still loads meets the new
// file ("Directory not empty"), or leaves the file behind.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace zyq::testing {

// True once no stand-in started from `folder` is loading (or none ever ran there); false if one
// still loads at `limit`. Each of its requests has a limit of its own, so this ends.
inline bool wait_for_browser_stand_ins(const std::filesystem::path& folder,
                                       std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    const int fd = ::open((folder / ".loading").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool free = false;
    while (!(free = ::flock(fd, LOCK_EX | LOCK_NB) == 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::close(fd);
    return free;
}

}  // namespace zyq::testing
