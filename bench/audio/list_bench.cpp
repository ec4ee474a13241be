// Listing the capture devices, as the start-up does: six devices that open at once and beside
// them none, one or eight whose open never returns (`file` PCMs reading a FIFO that nobody
// writes). The devices are opened one after another, but one that has not answered within 50 ms
// no longer holds the rest back: those that never open cost the open limit once, plus 50 ms
// each. Wall time; HOME is a folder of the benchmark's own.
#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/audio/audio_capture.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kOpenLimit = 500ms;

std::string file_pcm(const std::string& name, const std::string& infile) {
    return "pcm." + name + " { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \"" + infile +
           "\"; format \"raw\"; hint { show on; description \"" + name + "\" } }\n";
}

class PrivateHome {
public:
    PrivateHome() {
        char name[] = "/tmp/zyq-list-bench-XXXXXX";
        dir_ = ::mkdtemp(name);
        ::setenv("HOME", dir_.c_str(), 1);
        std::ofstream(dir_ + "/zero.raw") << std::string(4096, '\0');
        ::mkfifo((dir_ + "/silent.fifo").c_str(), 0600);
    }
    ~PrivateHome() { std::filesystem::remove_all(dir_); }

    // Six working devices, then `hung` that never open.
    void use_devices(int hung) {
        std::string rc = "defaults.namehint.!basic off\npcm.!default { type null }\n";
        for (int i = 0; i < 6; ++i) rc += file_pcm("mic" + std::to_string(i), dir_ + "/zero.raw");
        for (int i = 0; i < hung; ++i) rc += file_pcm("hung" + std::to_string(i), dir_ + "/silent.fifo");
        std::ofstream(dir_ + "/.asoundrc", std::ios::trunc) << rc;
        snd_config_update_free_global();
    }

private:
    std::string dir_;
};

// Arg: devices that never open.
void BM_ListDevices(benchmark::State& state) {
    PrivateHome home;
    home.use_devices(static_cast<int>(state.range(0)));
    size_t listed = 0;
    for (auto _ : state) listed = zyq::audio::list_input_devices({}, kOpenLimit).devices.size();
    state.counters["listed"] = static_cast<double>(listed);
    state.counters["open_limit_ms"] = static_cast<double>(kOpenLimit.count());
}
BENCHMARK(BM_ListDevices)->Arg(0)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
