#pragma once
// Running the commands the program starts: the first executable file of the name on PATH, as a
// shell finds it (one that then cannot be run fails the start), a fixed argument list, no shell,
// standard input empty, no descriptor of ours beyond standard input, output and error, and a
// time limit after which the command is killed. Nothing is left behind: each command leads a
// process group of its own, which is ended with it, and is waited for by whoever started it.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

namespace zyq::process {

struct Outcome {
    int spawn_error = 0;    // errno of a command that could not start
    bool timed_out = false;  // killed at the time limit
    bool too_long = false;   // killed once its output passed the cap
    bool stopped = false;    // killed when its caller's stop came
    int exit_code = -1;      // the exit status; -1 when it did not exit normally
    std::string out;         // standard output
    std::string err;         // standard error

    bool succeeded() const { return spawn_error == 0 && !timed_out && !too_long && !stopped && exit_code == 0; }
};

// Runs the command with its standard output and error captured and waits for it to exit, at
// most `limit`; a command that writes more than `max_output` bytes to either is killed there.
// Its output is what it wrote until it exited; whatever it left running is ended then. A stop
// through `stop` kills it at once, with the output it wrote so far. Safe to call from any thread.
Outcome run(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds limit,
            size_t max_output = SIZE_MAX, std::stop_token stop = {});

// A command started without waiting for it, with the program's own standard output and error.
// Its owner collects it: the destructor waits until `limit` after the start, then kills it;
// either way, whatever it started goes with it.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds limit);
    ~Child();
    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    // Collects the child if it has ended, without waiting; true once it is gone.
    bool finished();

private:
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point deadline_;
};

// A command talked to while it runs: its standard input is a socket whose other end is the
// caller's (written with MSG_NOSIGNAL, so a command that has gone is an error, not a signal), its
// standard output a pipe the caller reads, its standard error nowhere. It leads a process group of
// its own; ending it ends the group and collects the command, at the latest when it is dropped.
class Piped {
public:
    Piped(const std::string& program, const std::vector<std::string>& args);
    ~Piped();
    Piped(const Piped&) = delete;
    Piped& operator=(const Piped&) = delete;

    // errno of a command that could not start; 0 once it runs.
    int spawn_error() const { return spawn_error_; }
    // The caller's end of its standard input; -1 once closed.
    int input() const { return input_; }
    // The read end of its standard output, non-blocking.
    int output() const { return output_; }
    // The command reads the end of its input.
    void close_input();
    // Ends the command's whole group now and collects it: its wait status (the same on later
    // calls). -1 when it never started.
    int end();
    // Waits up to `limit` for the command to exit by itself, then ends it as end() does.
    int finish(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    int spawn_error_ = 0;
    int input_ = -1;
    int output_ = -1;
    int status_ = -1;
};

// How a command ended, from its wait status: "exited with status 3", "was ended by signal 6
// (Aborted)".
std::string describe_end(int wait_status);

// Starts a command that is to outlive the call, and may outlive the program (the browser
// opener): in a session of its own, with standard output and error on /dev/null, so that it
// holds neither the program's output nor its terminal, and collected by nobody here. False
// when it could not be started.
bool start_detached(const std::string& program, const std::vector<std::string>& args);

// For the program's first line, before it makes any descriptor of its own: whichever of
// standard input, output and error is closed is opened on /dev/null. Started with them closed
// (`zyq >&- 2>&-`, as some launchers do), the program's first pipe would take their numbers,
// and a console line or a child's output would go into it.
void open_standard_descriptors();

// Before any thread starts: a write to a pipe or socket whose reader has gone fails with
// EPIPE instead of ending the process with SIGPIPE. Every command started still gets SIGPIPE
// at its default: those started here through their spawn attributes, those a library forks
// and runs (libdbus starting a session bus) in the child of the fork.
void ignore_broken_pipes();

}  // namespace zyq::process
