#pragma once
// Fake outside commands for tests: small shell scripts in a private directory put at the front
// of PATH. Each call appends its argument list to "<name>.calls" in that directory.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace zyq::testing {

class FakeCommands {
public:
    FakeCommands() {
        const char* path = std::getenv("PATH");
        if (path) old_path_ = path;
        dir_ = dir_holder_.path().toStdString();
        set_path(dir_ + ":" + old_path_.value_or("/usr/bin:/bin"));
    }
    ~FakeCommands() {
        if (old_path_)
            setenv("PATH", old_path_->c_str(), 1);
        else
            unsetenv("PATH");
    }
    FakeCommands(const FakeCommands&) = delete;
    FakeCommands& operator=(const FakeCommands&) = delete;

    const std::string& dir() const { return dir_; }

    // Only the fake directory is searched, so commands not faked are missing.
    void isolate() { set_path(dir_); }

    // A command that records its arguments and then runs `then` (shell text, e.g. "exit 1").
    void add(const std::string& name, const std::string& then = "") {
        std::string file = dir_ + "/" + name;
        std::ofstream out(file);
        // Record written whole to a side file first, so a reader never sees half of it.
        out << "#!/bin/sh\n"
            << "tmp=\"" << dir_ << "/." << name << ".$$\"\n"
            << "{ printf '%d\\0' $#; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } >\"$tmp\"\n"
            << "/bin/cat \"$tmp\" >>\"" << calls_file(name) << "\"\n"
            << "/bin/rm -f \"$tmp\"\n"
            << then << "\n";
        out.close();
        ::chmod(file.c_str(), 0755);
    }

    // Recorded argument lists, oldest first.
    std::vector<std::vector<std::string>> calls(const std::string& name) const {
        std::ifstream in(calls_file(name), std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::vector<std::string>> out;
        size_t pos = 0;
        auto next = [&]() -> std::optional<std::string> {
            size_t end = data.find('\0', pos);
            if (end == std::string::npos) return std::nullopt;
            std::string s = data.substr(pos, end - pos);
            pos = end + 1;
            return s;
        };
        while (auto count = next()) {
            std::vector<std::string> args;
            for (int i = 0, n = std::stoi(*count); i < n; ++i) {
                auto a = next();
                if (!a) return out;
                args.push_back(*a);
            }
            out.push_back(std::move(args));
        }
        return out;
    }

    // For commands started without waiting: polls until `n` calls are recorded.
    bool wait_for_calls(const std::string& name, size_t n,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        auto until = std::chrono::steady_clock::now() + limit;
        while (calls(name).size() < n) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // For commands started and left running: waits until no child of this process is still
    // running, so a call that was going to be recorded has been. False after `limit`.
    static bool wait_for_children(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (running_children() > 0) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    // Children that have not exited yet (zombies waiting to be reaped do not count).
    static int running_children() {
        const QString self = QString::number(::getpid());
        int n = 0;
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile f("/proc/" + pid + "/stat");
            if (!f.open(QIODevice::ReadOnly)) continue;
            // "pid (comm) state ppid ...": the command name may hold spaces, so read after ')'.
            const QByteArray stat = f.readAll();
            const auto fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[1] == self.toLatin1() && fields[0] != "Z") ++n;
        }
        return n;
    }
    std::string calls_file(const std::string& name) const { return dir_ + "/" + name + ".calls"; }
    static void set_path(const std::string& p) { setenv("PATH", p.c_str(), 1); }

    QTemporaryDir dir_holder_;
    std::string dir_;
    std::optional<std::string> old_path_;
};

}  // namespace zyq::testing
