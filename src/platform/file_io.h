#pragma once
// Whole-file reads and atomic replacement, shared by every file the program keeps.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace zyq::platform {

// "<strerror> (os error N)", the wording of every system error the program reports.
Error system_error(int err);

// Whether a read may go through a symbolic link in the file's place.
enum class Links { Follow, Refuse };

// The whole content of a regular file. The open never blocks, so a FIFO or a device in the
// file's place fails instead of hanging; so does a directory. With Links::Refuse a symbolic
// link in the file's place is not followed and fails the read. Only a missing file gives an
// error of kind NotFound; every other failure (no search right, a link loop, a file where a
// directory should be) is a plain read failure.
Result<std::string> read_regular_file(const std::filesystem::path& path, Links links = Links::Follow);

// Replaces `path` with `bytes` so that a reader sees either the old or the whole new file: a
// new file created exclusively beside the name (never through a link, with `mode` from the
// start), fsynced, renamed over the name, then the directory fsynced. Whatever stood at the
// name, a symbolic link included, is replaced and never followed.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   mode_t mode = S_IRUSR | S_IWUSR);

// ".<name>.tmp.": how write_file_atomically's temporary files begin, followed by
// "<pid>.<counter>".
std::string temp_file_prefix(std::string_view name);

// Removes from `dir` the temporary files that an interrupted write_file_atomically of one of
// `names` left: only entries named exactly as it names them, whose process has ended, and
// never a directory.
void remove_leftover_temp_files(const std::filesystem::path& dir,
                                std::initializer_list<std::string_view> names);

}  // namespace zyq::platform
