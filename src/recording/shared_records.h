#pragma once
// The records the recording worker reads before every recording, each behind a
// readers-writer lock and shared by reference counting.

#include <atomic>
#include <memory>
#include <optional>

#include "concurrency/shared_rw.h"
#include "settings/app_settings.h"
#include "services/token_storage/token_record.h"

namespace zyq::app {

// The sign-in service's current tokens; absent while nobody is signed in.
using SignInTokens = SharedRw<std::optional<token_storage::StoredTokens>>;
// The user's settings; the controller's save tasks are its writers.
using SettingsRecord = SharedRw<settings::AppSettings>;
// Written only by the recording worker; the tray and hotkey toggles read it.
using RecordingActive = std::shared_ptr<std::atomic<bool>>;

inline RecordingActive make_recording_active() { return std::make_shared<std::atomic<bool>>(false); }

}  // namespace zyq::app
