#pragma once
// The program's own version: compared with the update manifest, shown by the settings page
// and sent with every exported log record.

namespace zyq {

inline constexpr const char* kProgramVersion = "2026.01.05.10";

}  // namespace zyq
