/*
 * Keeps the token record in one file. save_tokens serializes the record to JSON, XORs it with a
 * key built from this machine's host name, and writes it atomically with owner-only mode.
 * load_tokens reads the file without following links, XORs it again with the same key, then checks
 * for UTF-8 and parses it. The scrambling is its own inverse, so one call serves both directions,
 * and a file written under another host name reads back as different bytes that decode_record then
 * checks. A missing file loads as no record, and clearing a missing file succeeds.
 */
#include "services/token_storage/token_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "logging/log.h"
#include "platform/file_io.h"
#include "settings/settings_file.h"
#include "utf8.h"

namespace zyq::token_storage {

namespace {

Error errno_error(const std::string& what) { return Error(what + ": " + std::strerror(errno)); }

// UTF-8 is checked before parsing, so bytes that are not text fail as invalid token data before
// the JSON parser sees them.
Result<StoredTokens> decode_record(const std::string& plain) {
    if (!is_valid_utf8(plain)) return Error("stream did not contain valid UTF-8").context("Invalid token data");
    auto parsed = parse_tokens(plain);
    if (!parsed) return std::move(parsed).error().context("Failed to parse tokens");
    return std::move(parsed).value();
}

}  // namespace

// Only the path is built here; the file itself is neither created nor examined.
Result<TokenStorage> token_file_path(config::Environment env) {
    auto dir = settings::environment_dir(env);
    if (!dir) {
        Error e = std::move(dir).error();
        // Both of the directory's own failures already say what failed.
        if (e.kind() == ErrorKind::ConfigDirectory) return e;
        return std::move(e).context("Failed to create config directory");
    }
    TokenStorage s;
    s.path = dir.value() / kTokenFileName;
    return s;
}

Result<void> save_tokens(const TokenStorage& s, const StoredTokens& tokens) {
    auto json = serialize_tokens(tokens);
    if (!json) return std::move(json).error().context("Failed to serialize tokens");
    // Owner-only whatever the old file's mode was: the record holds the refresh token.
    auto bytes = scramble_token_file(json.value());
    // The file is replaced as a whole, so a reader sees either the old record or the new one.
    if (auto r = platform::write_file_atomically(s.path, bytes, S_IRUSR | S_IWUSR); !r)
        return std::move(r).error().context("Failed to write tokens file");
    ZYQ_DEBUG(kTarget, "Tokens saved: {path:?}", {"path", s.path.string()});
    return {};
}

Result<std::optional<StoredTokens>> load_tokens(const TokenStorage& s) {
    // A link in the file's place is someone else's file: the record is not read from it.
    auto bytes = platform::read_regular_file(s.path, platform::Links::Refuse);
    // Only NotFound means there is no record; any other read failure is reported with context.
    if (!bytes && bytes.error().kind() == ErrorKind::NotFound) return std::optional<StoredTokens>{};
    if (!bytes) return std::move(bytes).error().context("Failed to read tokens file");
    auto rec = decode_record(scramble_token_file(*bytes));
    if (!rec) return std::move(rec).error();
    ZYQ_DEBUG(kTarget, "Tokens loaded: {path:?}", {"path", s.path.string()});
    return std::optional<StoredTokens>(std::move(rec).value());
}

Result<void> clear_tokens(const TokenStorage& s) {
    struct stat st;
    // lstat does not follow a link, so a link in the file's place is itself removed by unlink. Any
    // lstat failure, not only a missing path, counts as nothing to clear and succeeds.
    if (::lstat(s.path.c_str(), &st) != 0) return {};
    if (::unlink(s.path.c_str()) != 0)
        return errno_error("cannot remove " + s.path.string()).context("Failed to remove tokens file");
    ZYQ_DEBUG(kTarget, "Tokens cleared");
    return {};
}

// For host "ab", key[0] is 'a' plus offset 0, key[1] is 'b' plus offset 1, and key[2] to key[31]
// are the filler plus their offsets, each sum wrapping modulo 256. Host bytes past the 32nd are
// ignored.
std::array<uint8_t, 32> scramble_key_for_host(std::string_view host) {
    std::array<uint8_t, 32> key;
    for (size_t i = 0; i < key.size(); ++i) {
        uint8_t b = i < host.size() ? uint8_t(host[i]) : kScrambleFiller;
        key[i] = uint8_t(b + kScrambleOffsets[i]);
    }
    return key;
}

std::string scramble_with_host(std::string_view data, std::string_view host) {
    auto key = scramble_key_for_host(host);
    std::string out(data);
    // Byte i is XORed with key[i % 32], so the output keeps the input's length and applying the
    // same key twice gives the data back.
    for (size_t i = 0; i < out.size(); ++i) out[i] = char(uint8_t(out[i]) ^ key[i % 32]);
    return out;
}

std::string scramble_host_name() {
    char buf[HOST_NAME_MAX + 1] = {};
    // The buffer is zeroed and gethostname is given one byte less than its size, so the name stays
    // terminated even when it is cut short.
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return utf8_lossy(buf);
}

std::string scramble_token_file(std::string_view data) {
    return scramble_with_host(data, scramble_host_name());
}

}  // namespace zyq::token_storage
