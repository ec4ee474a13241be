#pragma once
// The processes a test process has started that are still there, as /proc shows them: what a
// test checks to see that the program leaves no helper process behind.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace zyq::testing {

struct ChildProcess {
    pid_t pid = 0;
    char state = 0;       // 'Z': ended, not collected yet
    std::string command;  // the arguments, each followed by a NUL
    std::string describe() const {
        std::string text = std::to_string(pid) + " " + state;
        for (const char c : command) text += c != 0 ? c : ' ';
        return text;
    }
};

// The whole of a /proc file; empty when the process has gone meanwhile (a read then fails with
// ESRCH, which a stream would throw).
inline std::string read_proc_file(const std::filesystem::path& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    ::close(fd);
    return text;
}

inline std::vector<ChildProcess> child_processes() {
    std::vector<ChildProcess> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        // "pid (comm) state ppid ...": the command name may hold spaces, so read after ')'.
        const std::string line = read_proc_file(entry.path() / "stat");
        const size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 > line.size()) continue;
        std::istringstream fields(line.substr(close + 2));
        ChildProcess child;
        pid_t parent = 0;
        fields >> child.state >> parent;
        if (parent != ::getpid()) continue;
        child.pid = static_cast<pid_t>(std::atol(line.c_str()));
        child.command = read_proc_file(entry.path() / "cmdline");
        out.push_back(std::move(child));
    }
    return out;
}

}  // namespace zyq::testing
