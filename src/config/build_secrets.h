#pragma once
// The secrets given to the build (empty unless given); the production layer carries them.
// Defined in a source the build generates; never log them.

namespace zyq::config {

extern const char* const kBuildClientSecret;
extern const char* const kBuildLogApiKey;

}  // namespace zyq::config
