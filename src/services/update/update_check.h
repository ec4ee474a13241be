#pragma once
// The update check: one GET of the version manifest at start-up, one comparison with the
// program's own version (kProgramVersion), and the download page the update banner opens.
//
// The controller starts one UpdateCheckThread during start-up and turns what it delivers
// into the window's UpdateAvailable message; the banner's button calls open_download_page.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "error.h"

namespace zyq::update {

inline constexpr const char* kTarget = "zyq_desk_v2::services::update";
inline constexpr const char* kAppTarget = "zyq_desk_v2::app";

// A longer manifest is no answer: the check fails as for a server that cannot be reached.
inline constexpr std::size_t kMaxManifestBody = 64 * 1024;

// The version manifest. Only `version` is required; unknown keys are ignored.
struct VersionInfo {
    std::string version;
    std::string download_url;
    std::string release_notes;
    bool mandatory = false;
    bool operator==(const VersionInfo&) const = default;
};

// A JSON object with "version" (text), optional "downloadUrl", "releaseNotes" (texts) and
// "mandatory" (bool). A wrong type (null included) or a repeated key is an error.
Result<VersionInfo> parse_version_info(std::string_view json);

// "2026.01.05.10" -> 2026, 1, 5, 10. Pieces that are not decimal numbers (one leading "+"
// allowed) or do not fit 32 bits are left out, and later pieces move up.
std::vector<uint32_t> version_numbers(std::string_view version);

// Piece by piece, a missing piece counting as 0; true only when remote is greater.
bool is_newer_version(std::string_view remote, std::string_view current);

// The page the banner may open: `manifest_url` when it is an https address in canonical form
// (net::is_canonical_address: no user info, lower-case scheme...), else `configured` (the
// configuration's download page). A manifest address that fails is logged as a warning.
std::string choose_download_page(const std::string& manifest_url, const std::string& configured);

// A failing response body as it may appear in the log: at most 200 characters, control
// characters escaped.
std::string log_excerpt(std::string_view body);

struct UpdateService {
    std::string check_url;
    std::string download_url;
    bool enabled = true;
    // From connecting to the last byte of the body.
    std::chrono::milliseconds request_limit{10000};

    // From the `update` section of the process-wide configuration.
    static UpdateService from_config();

    // An update (with `download_url` replaced by the page to open), none, or an error whose
    // message is one of the check's failure texts. Blocks for one request at most.
    Result<std::optional<VersionInfo>> check_for_updates(std::stop_token stop = {}) const;
};

// The whole task: the disabled and empty-address cases, the check, and its log lines under
// the app target. Returns the update to show, if any.
std::optional<VersionInfo> run_update_check(const UpdateService& service, std::stop_token stop = {});

// Owns the one thread that runs the check at start-up. `deliver` runs on that thread when an
// update is found (the controller sends the window its UpdateAvailable message from it).
// Destroying the owner cuts a request still in flight short and joins the thread.
class UpdateCheckThread {
public:
    using Deliver = std::function<void(const VersionInfo&)>;

    explicit UpdateCheckThread(Deliver deliver, UpdateService service = UpdateService::from_config());
    ~UpdateCheckThread();
    UpdateCheckThread(const UpdateCheckThread&) = delete;
    UpdateCheckThread& operator=(const UpdateCheckThread&) = delete;

    // Waits for the check to end (tests, orderly shut-down).
    void join();

private:
    std::jthread thread_;
};

// The banner's button: opens `url` in the web browser without waiting for the opener, after
// choose_download_page (an address that is not canonical https gives way to `configured`).
// Logs "Update download URL is empty" and opens nothing for an empty `url`. Returns whether an
// opener was started.
bool open_download_page(const std::string& url, const std::string& configured);

}  // namespace zyq::update
