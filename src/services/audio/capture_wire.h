#pragma once
// What the capture helper (capture_helper.cpp, a program of its own) and the capture layer
// (alsa_pcm.cpp) say to each other. The helper is started as `zyq-capture PARENT_PID MODE ...`:
//   list                    one line "N <hex of the name>" per hinted PCM that is not output
//                           only, in hint order
//   probe LIMIT_MS NAME...  "B <i>" as the open of NAME number i begins, "<i> 1" (it opens for
//                           capture), "<i> 0" (it does not) or "<i> T" (not opened within
//                           LIMIT_MS of its own begin) once that answer is final
//   capture NAME            frames (below) on its output; one byte on its input starts reading,
//                           the end of its input stops it

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace zyq::audio::wire {

inline constexpr const char* kList = "list";
inline constexpr const char* kProbe = "probe";
inline constexpr const char* kCapture = "capture";

// A frame: one kind byte, the payload's size as 4 bytes in this machine's order, the payload.
enum class Frame : char {
    NotCapable = 'X',    // text: the open's error; the device cannot capture
    ConfigFailed = 'E',  // text: why no input configuration could be chosen
    Config = 'C',        // text: "<channels> <rate> <ALSA format> <format name>"
    BuildFailed = 'F',   // text: why the stream could not be set up
    Ready = 'R',         // empty: waits for the byte that starts reading
    Data = 'D',          // interleaved samples in whole frames, in the configured format
    StreamError = 'W',   // text: an error the running stream reported
};
inline constexpr size_t kHeaderSize = 5;
// Far above one period of any device the program accepts.
inline constexpr uint32_t kMaxPayload = 4u << 20;

inline std::string header(Frame kind, uint32_t size) {
    std::string h(kHeaderSize, '\0');
    h[0] = static_cast<char>(kind);
    std::memcpy(h.data() + 1, &size, sizeof size);
    return h;
}

inline std::string to_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

inline std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = value(hex[i]);
        const int lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

}  // namespace zyq::audio::wire
