#pragma once
// Where the token record is kept: the scrambled file "tokens.enc" in the environment's
// settings directory, owner-only, replaced atomically and never read or written through a link.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "error.h"
#include "services/token_storage/token_record.h"

namespace zyq::token_storage {

inline constexpr const char* kTarget = "zyq_desk_v2::services::token_storage";
inline constexpr const char* kTokenFileName = "tokens.enc";

// The scrambler's key: host name bytes (or the filler) plus a fixed amount per position.
inline constexpr uint8_t kScrambleFiller = 0x5A;
inline constexpr std::array<uint8_t, 32> kScrambleOffsets = {
    0x17, 0x8B, 0x3C, 0xD2, 0x41, 0x9E, 0x06, 0x73, 0xB5, 0x2A, 0xE8, 0x5F, 0x91, 0x0D, 0xC6, 0x38,
    0x7A, 0xF1, 0x24, 0x69, 0xAF, 0x12, 0xDB, 0x50, 0x87, 0x3E, 0xC9, 0x64, 0x1B, 0xA2, 0x75, 0xEC};

struct TokenStorage {
    std::filesystem::path path;  // the token file
};

// The storage of the environment; creates the settings directory (mode 0700) when missing.
Result<TokenStorage> token_file_path(config::Environment env);

// Replaces the stored record.
Result<void> save_tokens(const TokenStorage& storage, const StoredTokens& tokens);
// nullopt when nothing is stored.
Result<std::optional<StoredTokens>> load_tokens(const TokenStorage& storage);
// Removes the file when it exists.
Result<void> clear_tokens(const TokenStorage& storage);

// The key for a host name (empty: all filler).
std::array<uint8_t, 32> scramble_key_for_host(std::string_view host_name);
std::string scramble_with_host(std::string_view data, std::string_view host_name);
// XOR with the key of this machine's host name; its own inverse.
std::string scramble_token_file(std::string_view data);
// The host name as the scrambler sees it (not UTF-8 parts replaced); empty when unknown.
std::string scramble_host_name();

}  // namespace zyq::token_storage
