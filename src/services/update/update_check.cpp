/*
 * Fetches a version manifest over HTTP, parses it strictly into VersionInfo, compares its dotted
 * version with the program's and picks the download page to offer. check_for_updates does the
 * fetch and returns an empty optional when the program is up to date. run_update_check adds the
 * enabled flag and logging, and UpdateCheckThread runs it on its own jthread, handing a found
 * update to its callback. open_download_page checks the address again before starting xdg-open.
 */
#include "services/update/update_check.h"

#include <QUrl>
#include <charconv>
#include <cstdio>

#include "config/config.h"
#include "logging/log.h"
#include "net/http_get.h"
#include "net/service_address.h"
#include "platform/strict_json.h"
#include "process/run.h"
#include "utf8.h"
#include "version.h"

namespace zyq::update {

namespace {

using nlohmann::json;

constexpr size_t kExcerptChars = 200;

// The manifest keys parse_json_record accepts; only "version" is required, and that is checked
// after parsing.
const platform::JsonKeys kVersionInfoKeys{{{"version"}, {"downloadUrl"}, {"releaseNotes"}, {"mandatory"}}};

// An absent key leaves `out` unchanged and succeeds; a present value that is not a string fails,
// naming its JSON kind.
Result<void> read_text(const json& object, const char* key, std::string& out) {
    auto it = object.find(key);
    if (it == object.end()) return {};
    if (!it->is_string())
        return Error("invalid type: " + platform::json_kind(*it) + ", expected a string for `" + key + "`");
    out = it->get<std::string>();
    return {};
}


}  // namespace

Result<VersionInfo> parse_version_info(std::string_view text) {
    auto parsed = platform::parse_json_record(text, kVersionInfoKeys);
    if (!parsed) return std::move(parsed).error();
    const json& j = *parsed;
    if (!j.is_object()) return Error("invalid type: " + platform::json_kind(j) + ", expected struct VersionInfo");
    if (!j.contains("version")) return Error("missing field `version`");
    VersionInfo info;
    for (auto [key, field] : {std::pair{"version", &info.version}, std::pair{"downloadUrl", &info.download_url},
                              std::pair{"releaseNotes", &info.release_notes}})
        if (auto ok = read_text(j, key, *field); !ok) return std::move(ok).error();
    if (auto it = j.find("mandatory"); it != j.end()) {
        if (!it->is_boolean())
            return Error("invalid type: " + platform::json_kind(*it) + ", expected a boolean for `mandatory`");
        info.mandatory = it->get<bool>();
    }
    return info;
}

// Splits on every dot and keeps only pieces that are all ASCII digits, after one optional leading
// '+', and that fit in 32 bits. Other pieces are skipped rather than read as zero, so "1.x.3"
// gives {1, 3} and "2.0-rc1" gives {2}; an empty string gives no numbers.
std::vector<uint32_t> version_numbers(std::string_view version) {
    std::vector<uint32_t> numbers;
    size_t start = 0;
    for (;;) {
        size_t dot = version.find('.', start);
        // With npos as its length, substr takes the rest of the string for the last piece.
        std::string_view piece = version.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
        uint32_t value = 0;
        bool digits = !piece.empty() && piece.find_first_not_of("0123456789") == std::string_view::npos;
        if (digits) {
            auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
            if (ec == std::errc() && end == piece.data() + piece.size()) numbers.push_back(value);
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return numbers;
}

// Compares position by position, padding the shorter list with zeros: "1.10" is newer than "1.9"
// (10 > 9), while "1.2" and "1.2.0" are equal and so not newer.
bool is_newer_version(std::string_view remote, std::string_view current) {
    const auto r = version_numbers(remote);
    const auto c = version_numbers(current);
    for (size_t i = 0; i < std::max(r.size(), c.size()); ++i) {
        const uint32_t a = i < r.size() ? r[i] : 0;
        const uint32_t b = i < c.size() ? c[i] : 0;
        if (a != b) return a > b;
    }
    return false;
}

// Makes a log-safe excerpt of at most kExcerptChars code points after lossy UTF-8 repair, adding
// "…" only when more text remains.
std::string log_excerpt(std::string_view body) {
    const std::string text = utf8_lossy(body);
    std::string out;
    size_t chars = 0;
    for (size_t i = 0; i < text.size();) {
        if (chars == kExcerptChars) return out + "…";
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: below 0x80 one byte, below 0xE0 two, below 0xF0
        // three, otherwise four. Only two-byte sequences are decoded, which is enough to catch the
        // C1 controls U+0080 to U+009F; longer sequences start at U+0800 and keep a lead byte that
        // matches no escape case.
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t code = c;
        if (len == 2) code = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\u{%x}", code);
            out += buf;
        } else {
            out.append(text, i, len);
        }
        i += len;
        ++chars;
    }
    return out;
}

// Falls back to `configured` unless the manifest gave a non-empty, canonical https address; each
// rejection is logged with an escaped excerpt of the address.
std::string choose_download_page(const std::string& manifest_url, const std::string& configured) {
    if (manifest_url.empty()) return configured;
    // The rule the configured addresses follow, so that the browser opens the host this check read.
    if (!net::is_canonical_address(manifest_url)) {
        ZYQ_WARN(kTarget, "Update download address is not valid, using the configured page: {url:?}",
                 {"url", log_excerpt(manifest_url)});
        return configured;
    }
    if (QUrl(QString::fromStdString(manifest_url)).scheme() == QLatin1String("https")) return manifest_url;
    ZYQ_WARN(kTarget, "Update download address is not https, using the configured page: {url:?}",
             {"url", log_excerpt(manifest_url)});
    return configured;
}

UpdateService UpdateService::from_config() {
    const auto& c = config::get_config().update;
    UpdateService s;
    s.check_url = c.check_url;
    s.download_url = c.download_url;
    s.enabled = c.enabled;
    return s;
}

// Returns an error for a bad check address, a transport failure, a non-success status or an
// unparsable body. It returns an empty optional when no URL is configured or the remote version is
// not newer, and otherwise the info with its download page already chosen.
Result<std::optional<VersionInfo>> UpdateService::check_for_updates(std::stop_token stop) const {
    if (check_url.empty()) {
        ZYQ_WARN(kTarget, "Update check URL is not configured");
        return std::optional<VersionInfo>();
    }
    ZYQ_INFO(kTarget, "Checking for updates: {url}", {"url", check_url});
    if (auto ok = net::check_service_address(check_url, "Update check"); !ok)
        return std::move(ok).error().context("Failed to fetch version info");
    auto response = net::http_get(check_url, request_limit, kMaxManifestBody, stop);
    if (!response) return std::move(response).error().context("Failed to fetch version info");
    // A failed status puts the body into the error text, unless reading the body itself failed.
    if (!response->success()) {
        const std::string body = response->body_error ? std::string() : response->body;
        return Error("Version check failed (" + net::status_text(response->status) + "): " + body);
    }
    if (response->body_error)
        return Error(*response->body_error).context("Failed to read version info response");
    auto info = parse_version_info(response->body);
    if (!info) return std::move(info).error().context("Failed to parse version info JSON");
    ZYQ_INFO(kTarget, "Version check: {current} vs {remote}", {"current", kProgramVersion},
             {"remote", info->version});
    if (!is_newer_version(info->version, kProgramVersion)) {
        ZYQ_INFO(kTarget, "Application is up-to-date");
        return std::optional<VersionInfo>();
    }
    // The download page is chosen only once the remote version is known to be newer.
    info->download_url = choose_download_page(info->download_url, download_url);
    ZYQ_INFO(kTarget, "Update available: {current} -> {remote}, {download_url}", {"current", kProgramVersion},
             {"remote", info->version}, {"download_url", info->download_url});
    return std::optional<VersionInfo>(std::move(*info));
}

std::optional<VersionInfo> run_update_check(const UpdateService& service, std::stop_token stop) {
    if (!service.enabled) {
        ZYQ_DEBUG(kAppTarget, "Update checking is disabled");
        return std::nullopt;
    }
    auto result = service.check_for_updates(stop);
    if (!result) {
        // A check cut short at shut-down is no news.
        if (!stop.stop_requested())
            ZYQ_WARN(kAppTarget, "Failed to check for updates: {e}", {"e", result.error().message()});
        return std::nullopt;
    }
    if (!*result) {
        ZYQ_INFO(kAppTarget, "Application is up-to-date");
        return std::nullopt;
    }
    const VersionInfo& info = **result;
    ZYQ_INFO(kAppTarget, "Update available: {version}, {download_url}", {"version", info.version},
             {"download_url", info.download_url});
    return info;
}

// The callback runs on the check's own thread, and only when an update was found and no stop had
// been requested by then.
UpdateCheckThread::UpdateCheckThread(Deliver deliver, UpdateService service)
    : thread_([deliver = std::move(deliver), service = std::move(service)](std::stop_token stop) {
          auto found = run_update_check(service, stop);
          if (found && !stop.stop_requested() && deliver) deliver(*found);
      }) {}

UpdateCheckThread::~UpdateCheckThread() = default;  // jthread: asks the request to stop, then joins

// The joinable guard makes repeated calls harmless.
void UpdateCheckThread::join() {
    if (thread_.joinable()) thread_.join();
}

bool open_download_page(const std::string& url, const std::string& configured) {
    // An empty `url` is refused at once rather than passed to choose_download_page, which would
    // return `configured` for it. A non-empty one is checked again and may still fall back to
    // `configured`, which can itself be empty.
    const std::string page = url.empty() ? std::string() : choose_download_page(url, configured);
    if (page.empty()) {
        ZYQ_WARN(kAppTarget, "Update download URL is empty");
        return false;
    }
    ZYQ_INFO(kAppTarget, "Opening update download page: {url}", {"url", page});
    // Started detached: the browser may run for hours and is never waited for.
    if (!process::start_detached("xdg-open", {page})) {
        ZYQ_ERROR(kAppTarget, "Failed to open download page: {e}", {"e", "xdg-open could not be started"});
        return false;
    }
    return true;
}

}  // namespace zyq::update
