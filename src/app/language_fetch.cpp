#include "app/language_fetch.h"

#include <thread>

namespace zyq::app {

std::shared_ptr<void> start_language_fetch(UiSender ui, FetchLanguages fetch) {
    return std::make_shared<std::jthread>([ui = std::move(ui), fetch = std::move(fetch)](std::stop_token stop) mutable {
        auto fetched = fetch(stop);
        if (stop.stop_requested()) return;
        send_ui_message(ui, msg::LanguagesLoaded{std::move(fetched)});
    });
}

}  // namespace zyq::app
