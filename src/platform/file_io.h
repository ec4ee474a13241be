#pragma once
// Whole-file reads and atomic replacement, shared by every file the program keeps.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace zyq::platform {

// "<strerror> (os error N)", the wording of every system error the program reports.
Error system_error(int err);

// The whole content of a regular file (symbolic links followed). The open never blocks, so a
// FIFO or a device in the file's place fails instead of hanging; so does a directory. Only a
// missing file gives an error of kind NotFound; every other failure (no search right, a link
// loop, a file where a directory should be) is a plain read failure.
Result<std::string> read_regular_file(const std::filesystem::path& path);

// Replaces `path` with `bytes` so that a reader sees either the old or the whole new file:
// a temporary file in the same directory, fsynced, renamed over the target, then the
// directory fsynced. A symbolic link keeps pointing where it did (the file it names is the
// one replaced). `mode`: the new file's permissions exactly; without it an existing file
// keeps its permissions and a new one gets 0666 less the umask.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   std::optional<mode_t> mode = std::nullopt);

}  // namespace zyq::platform
