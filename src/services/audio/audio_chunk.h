#pragma once
// One resampled capture buffer: mono 16 kHz signed 16-bit little-endian samples, no header.

#include <cstdint>
#include <vector>

namespace zyq::audio {

using AudioChunk = std::vector<uint8_t>;

}  // namespace zyq::audio
