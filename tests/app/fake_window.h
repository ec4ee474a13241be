/*
 * Seeds every property the constructor names with a default, so a controller's first get() finds a
 * value. After that, each set() both records the write and replaces the stored value, then calls
 * the optional on_set hook. Lists, language rows, theme, clipboard and show/hide/quit calls are
 * kept in plain public fields that tests read and preset directly.
 */
#pragma once
// A window stand-in for the controller tests: properties in a map, every write recorded.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "window/window_port.h"

namespace zyq::testing {

class FakeWindow : public app::WindowPort {
public:
    // Defaults by type: the five flags false, notifications and auto-stop true, the six numbers 0
    // and the ten texts empty, then three texts given real starting values.
    FakeWindow() {
        using app::Prop;
        for (auto p : {Prop::is_recording, Prop::is_logged_in, Prop::has_microphone, Prop::update_available,
                       Prop::show_forgotten_warning})
            props[p] = false;
        props[Prop::show_recognition_notifications] = true;
        props[Prop::auto_stop_enabled] = true;
        for (auto p : {Prop::selected_device_index, Prop::selected_language_index, Prop::ui_language,
                       Prop::silence_timeout_ms, Prop::warning_countdown, Prop::login_state})
            props[p] = 0;
        for (auto p : {Prop::status_text, Prop::last_text, Prop::last_text_time, Prop::user_name, Prop::app_version,
                       Prop::selected_language, Prop::selected_language_name, Prop::update_version,
                       Prop::update_download_url, Prop::login_url})
            props[p] = std::string();
        props[Prop::status_text] = std::string("Ready");
        props[Prop::current_page] = std::string("dashboard");
        props[Prop::selected_language] = std::string("ru-RU");
    }

    bool alive() const override { return is_alive; }
    // The write is logged before it is stored, and on_set runs after the store, so a hook that
    // calls get() sees the new value.
    void set(app::Prop p, app::PropValue v) override {
        writes.emplace_back(p, v);
        props[p] = std::move(v);
        if (on_set) on_set(p);
    }
    // map::at throws std::out_of_range for a property the constructor did not seed and no set()
    // has written.
    app::PropValue get(app::Prop p) const override { return props.at(p); }
    // list_sets counts calls, so setting the same items twice counts 2.
    void set_list(app::TextList l, const std::vector<std::string>& items) override {
        lists[l] = items;
        ++list_sets[l];
    }
    void set_languages(app::LanguageList l, const std::vector<app::LanguageRow>& rows) override {
        languages[l] = rows;
    }
    // Reads only the all_languages list; an index below 0 or past its end, or no such list yet,
    // gives an empty optional.
    std::optional<app::LanguageRow> language_row(int index) const override {
        auto it = languages.find(app::LanguageList::all_languages);
        if (it == languages.end() || index < 0 || static_cast<size_t>(index) >= it->second.size()) return {};
        return it->second[static_cast<size_t>(index)];
    }
    int theme_choice() const override { return theme; }
    void set_theme_choice(int c) override { theme = c; }
    bool desktop_prefers_dark() const override { return desktop_dark; }
    void set_desktop_prefers_dark(bool d) override { desktop_dark = d; }
    void show() override { ops.push_back("show"); }
    void hide() override { ops.push_back("hide"); }
    void quit() override { ops.push_back("quit"); }
    bool clipboard_available() const override { return has_clipboard; }
    // Always succeeds, even when has_clipboard is false; each text is appended, so repeats are
    // kept.
    Result<void> set_clipboard_text(const std::string& text) override {
        clipboard.push_back(text);
        return {};
    }

    // These throw std::bad_variant_access when the stored alternative is of another type, e.g. i()
    // on a text property.
    bool b(app::Prop p) const { return std::get<bool>(props.at(p)); }
    int i(app::Prop p) const { return std::get<int>(props.at(p)); }
    std::string s(app::Prop p) const { return std::get<std::string>(props.at(p)); }

    bool is_alive = true;
    // Called after each write: a window that takes its time.
    std::function<void(app::Prop)> on_set;
    std::map<app::Prop, app::PropValue> props;
    // Every set() in call order, duplicates included, unlike props, which holds only the latest
    // value.
    std::vector<std::pair<app::Prop, app::PropValue>> writes;
    std::map<app::TextList, std::vector<std::string>> lists;
    std::map<app::TextList, int> list_sets;
    std::map<app::LanguageList, std::vector<app::LanguageRow>> languages;
    int theme = 0;
    bool desktop_dark = false;
    std::vector<std::string> ops;
    bool has_clipboard = true;
    std::vector<std::string> clipboard;
};

}  // namespace zyq::testing
