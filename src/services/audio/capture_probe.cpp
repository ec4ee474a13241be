// The capture probe, a program of its own beside zyq: `zyq-capture-probe PARENT_PID NAME...`
// opens every named ALSA device for capture, each on a thread of its own, and writes a line
// "<index> <1|0>" for each as soon as it is done (1: it opens for capture), then exits. An open
// may never return; the program that started it kills it then (alsa::probe_capture).
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "services/audio/alsa_open.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // Ends with the thread that started it, should that thread's process die without collecting
    // it; one whose parent is already gone ends here.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::to_string(::getppid()) != argv[1]) return 1;
    zyq::audio::alsa::silence_library();
    std::vector<std::thread> probes;
    for (int i = 2; i < argc; ++i) {
        probes.emplace_back([index = i - 2, name = argv[i]] {
            const bool capable = zyq::audio::alsa::capture_capable(name);
            const std::string line = std::to_string(index) + (capable ? " 1\n" : " 0\n");
            // One short write: the lines of probes that end together never mix.
            [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
        });
    }
    for (auto& probe : probes) probe.join();
    return 0;
}
