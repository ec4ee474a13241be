#pragma once
// The test process's resident memory, from /proc/self: what a test that bounds the memory a
// peer can make the program hold measures.

#include <cstddef>
#include <fstream>
#include <string>

namespace zyq::testing {

// A field of /proc/<process>/status that counts kB, in bytes; 0 when the process is gone.
inline std::size_t status_bytes(const std::string& process, const char* field) {
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::string(field).size())) * 1024;
    return 0;
}

// "VmRSS:" (now) or "VmHWM:" (the peak since the start or the last reset_peak_resident), in bytes.
inline std::size_t resident_bytes(const char* field = "VmRSS:") { return status_bytes("self", field); }

// Another process's resident memory now, in MiB; 0 once it is gone.
inline double resident_mb(long long pid) {
    return double(status_bytes(std::to_string(pid), "VmRSS:")) / (1024.0 * 1024.0);
}

inline std::size_t peak_resident_bytes() { return resident_bytes("VmHWM:"); }

// Starts the peak over from the present resident size.
inline void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace zyq::testing
