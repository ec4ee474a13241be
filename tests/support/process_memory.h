#pragma once
// The test process's resident memory, from /proc/self: what a test that bounds the memory a
// peer can make the program hold measures.

#include <cstddef>
#include <fstream>
#include <string>

namespace zyq::testing {

// "VmRSS:" (now) or "VmHWM:" (the peak since the start or the last reset_peak_resident), in bytes.
inline std::size_t resident_bytes(const char* field = "VmRSS:") {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::string(field).size())) * 1024;
    return 0;
}

inline std::size_t peak_resident_bytes() { return resident_bytes("VmHWM:"); }

// Starts the peak over from the present resident size.
inline void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace zyq::testing
