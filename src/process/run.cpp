#include "process/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "process/clean_spawn_attributes.h"

extern char** environ;

namespace zyq::process {

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        close_write();
        if (read >= 0) ::close(read);
    }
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
};

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Spawns with standard input from /dev/null and, when given, output and error into pipes.
int spawn(pid_t& pid, const std::string& program, const std::vector<std::string>& args, int out_fd, int err_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    CleanSpawnAttributes attr;
    auto argv = argv_of(program, args);
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, attr.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// Waits for the child until the deadline, then kills it; returns the wait status.
int reap(pid_t pid, Clock::time_point deadline, bool& timed_out) {
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return 0;  // reaped elsewhere
        if (Clock::now() >= deadline) {
            timed_out = true;
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

Outcome run(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds limit,
            size_t max_output) {
    Outcome outcome;
    const auto deadline = Clock::now() + limit;
    Pipe out, err;
    if (!out.open() || !err.open()) {
        outcome.spawn_error = errno;
        return outcome;
    }
    pid_t pid = -1;
    if (int rc = spawn(pid, program, args, out.write, err.write); rc != 0) {
        outcome.spawn_error = rc;
        return outcome;
    }
    out.close_write();
    err.close_write();

    // Both pipes are drained together so a chatty child never blocks on a full pipe.
    std::array<pollfd, 2> fds{pollfd{out.read, POLLIN, 0}, pollfd{err.read, POLLIN, 0}};
    int open_fds = 2;
    char buf[4096];
    while (open_fds > 0 && !outcome.too_long) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        const int ready = ::poll(fds.data(), fds.size(), int(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        for (auto& p : fds) {
            if (p.fd < 0 || p.revents == 0) continue;
            const ssize_t n = ::read(p.fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                p.fd = -1;
                --open_fds;
                continue;
            }
            std::string& into = p.fd == out.read ? outcome.out : outcome.err;
            into.append(buf, size_t(n));
            if (into.size() > max_output) {
                outcome.too_long = true;
                ::kill(pid, SIGKILL);
                break;
            }
        }
    }
    outcome.exit_code = exit_code_of(reap(pid, deadline, outcome.timed_out));
    if (outcome.timed_out || outcome.too_long) outcome.exit_code = -1;
    return outcome;
}

Child::Child(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds limit)
    : deadline_(Clock::now() + limit) {
    if (spawn(pid_, program, args, -1, -1) != 0) pid_ = -1;
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), deadline_(other.deadline_) { other.pid_ = -1; }

Child::~Child() {
    if (pid_ <= 0) return;
    bool timed_out = false;
    reap(pid_, deadline_, timed_out);
}

bool Child::finished() {
    if (pid_ <= 0) return true;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) pid_ = -1;
    return pid_ <= 0;
}

}  // namespace zyq::process
