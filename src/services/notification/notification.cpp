#include "services/notification/notification.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "logging/log.h"
#include "process/clean_spawn_attributes.h"
#include "utf8.h"

extern char** environ;

namespace zyq::notification {

const char* urgency_word(NotificationUrgency urgency) {
    switch (urgency) {
        case NotificationUrgency::Low: return "low";
        case NotificationUrgency::Normal: return "normal";
        case NotificationUrgency::Critical: return "critical";
    }
    return "normal";
}

const char* expire_time_ms(NotificationUrgency urgency) {
    switch (urgency) {
        case NotificationUrgency::Low: return "3000";
        case NotificationUrgency::Normal: return "5000";
        case NotificationUrgency::Critical: return "10000";
    }
    return "5000";
}

std::string escape_body_markup(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (char c : body) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::vector<std::string> notify_send_arguments(std::string_view app_name, std::string_view summary,
                                               std::string_view body, NotificationUrgency urgency) {
    return {"--app-name",
            std::string(app_name),
            "--urgency",
            urgency_word(urgency),
            "--expire-time",
            expire_time_ms(urgency),
            "--hint",
            kSynchronousHint,
            std::string(summary),
            escape_body_markup(body)};
}

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() { close_both(); }
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }
    void close_both() {
        close_write();
        if (read >= 0) ::close(read);
        read = -1;
    }
};

struct ChildResult {
    int spawn_error = 0;  // errno of a command that could not start
    int wait_status = 0;
    std::string err;      // captured standard error
};

// Runs the program found on PATH with exactly `args`, standard input empty, standard output
// and error captured, and waits for it to exit.
ChildResult run_captured(const char* program, const std::vector<std::string>& args) {
    ChildResult result;
    Pipe out, err;
    if (!out.open() || !err.open()) {
        result.spawn_error = errno;
        return result;
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);

    process::CleanSpawnAttributes attr;
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, program, &actions, attr.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    out.close_write();
    err.close_write();
    if (rc != 0) {
        result.spawn_error = rc;
        return result;
    }

    // Both pipes are drained together so a chatty child never blocks on a full pipe.
    std::array<pollfd, 2> fds{pollfd{out.read, POLLIN, 0}, pollfd{err.read, POLLIN, 0}};
    int open_fds = 2;
    char buf[4096];
    while (open_fds > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (auto& p : fds) {
            if (p.fd < 0 || p.revents == 0) continue;
            ssize_t n = ::read(p.fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                p.fd = -1;
                --open_fds;
                continue;
            }
            if (p.fd == err.read) result.err.append(buf, size_t(n));
        }
    }

    while (::waitpid(pid, &result.wait_status, 0) < 0) {
        if (errno != EINTR) {
            // Nothing to wait for (reaped elsewhere): treat as a plain success.
            result.wait_status = 0;
            break;
        }
    }
    return result;
}

}  // namespace

void show_notification(std::string_view app_name, std::string_view summary, std::string_view body,
                       NotificationUrgency urgency) {
    ChildResult r =
        run_captured("notify-send", notify_send_arguments(app_name, summary, body, urgency));
    if (r.spawn_error != 0) {
        ZYQ_WARN(kTarget, "Failed to run notify-send. Is libnotify installed? {e}",
                 {"e", std::error_code(r.spawn_error, std::generic_category()).message()});
        return;
    }
    bool success = WIFEXITED(r.wait_status) && WEXITSTATUS(r.wait_status) == 0;
    if (!success) {
        ZYQ_WARN(kTarget, "notify-send failed: {stderr}", {"stderr", utf8_lossy(r.err)});
    }
}

}  // namespace zyq::notification
