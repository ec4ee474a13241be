#include "process/run.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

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
        // Once the command has exited, what it wrote is read without waiting for the end of
        // the pipe, which a child it left behind may still hold.
        ::fcntl(read, F_SETFL, O_NONBLOCK);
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

// Where a command's standard output or error goes when not into a pipe of ours.
constexpr int kOurOwn = -1;  // the program's own
constexpr int kNowhere = -2;  // /dev/null

// The file actions of every command: standard input from the given descriptor or /dev/null,
// output and error into the given pipes, the program's own or /dev/null, and no other
// descriptor: libraries open some without close-on-exec (the capture library's FIFO among
// them), and a child holding them keeps them open past our own use.
class FileActions {
public:
    FileActions(int out_fd, int err_fd, int in_fd = kNowhere) {
        posix_spawn_file_actions_init(&actions_);
        if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions_, in_fd, STDIN_FILENO);
        else posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        direct(out_fd, STDOUT_FILENO);
        direct(err_fd, STDERR_FILENO);
        posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    void direct(int from, int to) {
        if (from >= 0) posix_spawn_file_actions_adddup2(&actions_, from, to);
        if (from == kNowhere) posix_spawn_file_actions_addopen(&actions_, to, "/dev/null", O_WRONLY, 0);
    }

    posix_spawn_file_actions_t actions_;
};

// The file a shell would run for `program`: the first executable file of that name on PATH, or
// the name itself when it holds a slash. Without one, the first file of that name that is not
// executable, whose start then fails as "Permission denied"; empty when there is none.
std::string find_on_path(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/bin:/usr/bin";
    std::string not_executable;
    for (size_t start = 0;;) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = end == start ? "." : dirs.substr(start, end - start);
        const std::string file = dir + "/" + program;
        struct stat st{};
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::access(file.c_str(), X_OK) == 0) return file;
            if (not_executable.empty()) not_executable = file;
        }
        if (end == dirs.size()) return not_executable;
        start = end + 1;
    }
}

// Starts exactly the file found on PATH. posix_spawnp would go on down PATH after an entry that
// fails with ENOENT (a script whose interpreter is missing), so a broken opener first on PATH
// would quietly start another program of the same name: here it is a failed start.
int spawn_found(pid_t& pid, const std::string& file, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, std::vector<char*>& argv) {
    if (file.empty()) return ENOENT;
    return ::posix_spawn(&pid, file.c_str(), actions, attr, argv.data(), environ);
}

// Spawns the command as the leader of a process group of its own.
int spawn(pid_t& pid, const std::string& program, const std::vector<std::string>& args, int out_fd, int err_fd,
          int in_fd = kNowhere) {
    FileActions actions(out_fd, err_fd, in_fd);
    CleanSpawnAttributes attr;
    auto argv = argv_of(program, args);
    return spawn_found(pid, find_on_path(program), actions.get(), attr.get(), argv);
}

// Whether the child has exited, without collecting it: while it is not collected its process
// group id cannot name another group.
bool exited(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
    return info.si_pid == pid;
}

// Ends the child's whole process group (whatever it started and left running, too) and collects
// the child; gives its wait status.
int end_group(pid_t pid) {
    int status = 0;
    siginfo_t info{};
    if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD) return status;
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Waits for the child until the deadline, then ends its group; returns the wait status.
int reap(pid_t pid, Clock::time_point deadline, bool& timed_out) {
    while (!exited(pid)) {
        if (Clock::now() >= deadline) {
            timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return end_group(pid);
}

// A descriptor that becomes readable when the child exits; -1 where the kernel has none.
int exit_fd(pid_t pid) {
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// In the child of a fork, so only an async-signal-safe call.
extern "C" void default_broken_pipe_signal() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace

Outcome run(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds limit,
            size_t max_output, std::stop_token stop) {
    Outcome outcome;
    const auto deadline = Clock::now() + limit;
    if (stop.stop_requested()) {
        outcome.stopped = true;
        return outcome;
    }
    Pipe out, err;
    if (!out.open() || !err.open()) {
        outcome.spawn_error = errno;
        return outcome;
    }
    // The stop wakes the wait below through this descriptor.
    const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd < 0) {
        outcome.spawn_error = errno;
        return outcome;
    }
    struct CloseStop {
        int fd;
        ~CloseStop() { ::close(fd); }
    } close_stop{stop_fd};
    // Declared after the descriptor: it is unregistered, and a call of it finished, before the
    // descriptor closes.
    std::stop_callback wake(stop, [stop_fd] {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stop_fd, &one, sizeof one);
    });
    pid_t pid = -1;
    if (int rc = spawn(pid, program, args, out.write, err.write); rc != 0) {
        outcome.spawn_error = rc;
        return outcome;
    }
    out.close_write();
    err.close_write();
    const int exit_watch = exit_fd(pid);

    // Both pipes are drained together so a chatty child never blocks on a full pipe. The
    // command is done when it has exited: a child it left behind may hold the pipes open.
    std::array<pollfd, 4> fds{pollfd{out.read, POLLIN, 0}, pollfd{err.read, POLLIN, 0},
                              pollfd{exit_watch, POLLIN, 0}, pollfd{stop_fd, POLLIN, 0}};
    bool gone = false;
    int open_fds = 2;
    char buf[4096];
    while (open_fds > 0 && !gone && !outcome.too_long && !outcome.stopped) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        // Without an exit descriptor, the exit is looked for every few milliseconds.
        const int wait_ms = exit_watch >= 0 ? int(left) : int(std::min<long long>(left, 5));
        const int ready = ::poll(fds.data(), fds.size(), wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (fds[3].revents != 0) {
            outcome.stopped = true;
            break;
        }
        gone = exited(pid);
        if (gone) ::kill(-pid, SIGKILL);
        for (size_t i = 0; i < 2 && !outcome.too_long; ++i) {
            pollfd& p = fds[i];
            // After the exit, everything it wrote is already in the pipe: read it all now.
            while (p.fd >= 0 && (p.revents != 0 || gone)) {
                const ssize_t n = ::read(p.fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && errno == EAGAIN) break;
                if (n <= 0) {
                    p.fd = -1;
                    --open_fds;
                    break;
                }
                std::string& into = i == 0 ? outcome.out : outcome.err;
                into.append(buf, size_t(n));
                if (into.size() > max_output) {
                    outcome.too_long = true;
                    break;
                }
                if (!gone) break;
            }
        }
    }
    if (exit_watch >= 0) ::close(exit_watch);
    // Ended at its limit or by a stop: what it wrote up to then is kept too.
    for (size_t i = 0; i < 2 && !gone && !outcome.too_long; ++i) {
        std::string& into = i == 0 ? outcome.out : outcome.err;
        while (fds[i].fd >= 0 && into.size() <= max_output) {
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            into.append(buf, size_t(n));
        }
    }
    if (outcome.too_long || outcome.stopped) {
        outcome.exit_code = -1;
        end_group(pid);
        return outcome;
    }
    outcome.exit_code = exit_code_of(reap(pid, deadline, outcome.timed_out));
    if (outcome.timed_out) outcome.exit_code = -1;
    return outcome;
}

Child::Child(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds limit)
    : deadline_(Clock::now() + limit) {
    if (spawn(pid_, program, args, kOurOwn, kOurOwn) != 0) pid_ = -1;
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), deadline_(other.deadline_) { other.pid_ = -1; }

Child::~Child() {
    if (pid_ <= 0) return;
    bool timed_out = false;
    reap(pid_, deadline_, timed_out);
}

bool Child::finished() {
    if (pid_ <= 0) return true;
    if (exited(pid_)) {
        end_group(pid_);
        pid_ = -1;
    }
    return pid_ <= 0;
}

Piped::Piped(const std::string& program, const std::vector<std::string>& args) {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        spawn_error_ = errno;
        return;
    }
    Pipe out;
    if (!out.open()) {
        spawn_error_ = errno;
        ::close(sockets[0]);
        ::close(sockets[1]);
        return;
    }
    spawn_error_ = spawn(pid_, program, args, out.write, kNowhere, sockets[1]);
    ::close(sockets[1]);
    if (spawn_error_ != 0) {
        pid_ = -1;
        ::close(sockets[0]);
        return;
    }
    input_ = sockets[0];
    output_ = std::exchange(out.read, -1);
}

Piped::~Piped() {
    end();
    close_input();
    if (output_ >= 0) ::close(output_);
}

void Piped::close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

int Piped::end() {
    if (pid_ > 0) {
        status_ = end_group(pid_);
        pid_ = -1;
    }
    return status_;
}

int Piped::finish(std::chrono::milliseconds limit) {
    if (pid_ > 0) {
        bool timed_out = false;
        status_ = reap(pid_, Clock::now() + limit, timed_out);
        pid_ = -1;
    }
    return status_;
}

std::string describe_end(int wait_status) {
    if (WIFEXITED(wait_status)) return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) {
        const int sig = WTERMSIG(wait_status);
        const char* name = ::sigdescr_np(sig);
        return "was ended by signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : "");
    }
    return "ended with wait status " + std::to_string(wait_status);
}

bool start_detached(const std::string& program, const std::vector<std::string>& args) {
    // A browser writes to its output for as long as it runs: with ours it would fill the
    // program's terminal, also after the program has ended, and hold back the end of the
    // program's output from whoever reads it until the browser quits.
    FileActions actions(kNowhere, kNowhere);
    CleanSpawnAttributes attr(CleanSpawnAttributes::Group::OwnSession);
    const std::string file = find_on_path(program);
    auto argv = argv_of(program, args);
    // A short-lived middle child starts the command and exits at once: the command is then
    // nobody's child here and leaves nothing to collect when it ends.
    const pid_t middle = ::fork();
    if (middle < 0) return false;
    if (middle == 0) {
        pid_t pid = -1;
        ::_exit(spawn_found(pid, file, actions.get(), attr.get(), argv));
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void open_standard_descriptors() {
    // open() takes the lowest free number: this one, once those below it are open.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void ignore_broken_pipes() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
    // Registered once, however often this is called.
    [[maybe_unused]] static const int registered = ::pthread_atfork(nullptr, nullptr, default_broken_pipe_signal);
}

}  // namespace zyq::process
