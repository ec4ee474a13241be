#pragma once
// Whole-file reads and atomic replacement, shared by every file the program keeps.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "error.h"

namespace zyq::platform {

// "<strerror> (os error N)", the wording of every system error the program reports.
Error system_error(int err);

// Whether a read (or the search for a write's leftovers) may go through a symbolic link in
// the file's place.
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
// name, a symbolic link included, is replaced and never followed. For secrets.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   mode_t mode = S_IRUSR | S_IWUSR);

// The file that a write through `path` reaches: `path` itself, or, when a symbolic link stands
// there, the file it names (links that name links followed, a relative one from its own
// folder), whether that file exists or not. Fails only on a chain of more than 40 links.
Result<std::filesystem::path> resolve_links(const std::filesystem::path& path);

// Replaces the file that a write through `path` reaches (resolve_links) with `bytes`, as
// write_file_atomically does but beside that file and renamed over it: a link at the name
// stays and keeps naming it. An existing file keeps its mode (and its owner and group where
// the process may give them); a new one gets 0666 less the umask, as a file created in place
// would. A folder or any other non-regular file there is left alone and fails the write.
Result<void> write_file_through_links(const std::filesystem::path& path, std::string_view bytes);

// ".<name>.tmp.": how the temporary files of the two writes above begin, followed by
// "<pid>.<counter>".
std::string temp_file_prefix(std::string_view name);

// Removes from `dir` the temporary files that an interrupted write of one of `names` left:
// only entries named exactly as the writes name them, whose process has ended, and never a
// directory. With Links::Follow, for a name that is a link, also those beside the file it
// names (where write_file_through_links puts them).
void remove_leftover_temp_files(const std::filesystem::path& dir,
                                std::initializer_list<std::string_view> names, Links links = Links::Refuse);

}  // namespace zyq::platform
