#pragma once
// Reading one configuration layer (TOML) and merging it over the record built so far.

#include <string>
#include <string_view>

#include "config/config.h"
#include "error.h"

namespace zyq::config {

// Built-in texts are stored on one line: "\n" for each line break, "\\" for a backslash.
std::string restore_stored_text(std::string_view stored);

// Reads a layer completed with code defaults; fails with "Failed to parse config TOML".
Result<Config> read_layer(std::string_view toml_text);

// Merges a layer's values over `so_far`: non-empty strings and lists, non-zero ports and
// every boolean replace; the environment is never taken from a layer.
Config merge_layer(Config so_far, const Config& layer);

// read_layer then merge_layer; on failure the record is discarded.
Result<Config> parse_config_toml(Config so_far, std::string_view toml_text);

}  // namespace zyq::config
