#pragma once
// The processes a test process has started that are still there, as /proc shows them: what a
// test checks to see that the program leaves no helper process behind.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

inline std::vector<ChildProcess> child_processes() {
    std::vector<ChildProcess> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        // "pid (comm) state ppid ...": the command name may hold spaces, so read after ')'.
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        ChildProcess child;
        pid_t parent = 0;
        fields >> child.state >> parent;
        if (parent != ::getpid()) continue;
        child.pid = static_cast<pid_t>(std::stol(line));
        std::ifstream cmdline(entry.path() / "cmdline");
        child.command.assign(std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>());
        out.push_back(std::move(child));
    }
    return out;
}

}  // namespace zyq::testing
