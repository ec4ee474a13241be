/*
 * Adapts the controller's WindowPort calls to one AppWindow object. set and get map each Prop to
 * the matching typed setter or getter and convert between UTF-8 std::string and QString. The list
 * methods turn plain rows into Qt rows, and the window's setters wrap those rows in new model
 * objects. Theme calls go to the window's Theme, while quit and the clipboard go to the running
 * application.
 */
#include "window/app_window_port.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

#include "window/theme.h"

namespace zyq::app {

namespace {

// QString::fromStdString reads the bytes as UTF-8, so text from the controller keeps its non-ASCII
// characters.
QString q(const std::string& s) { return QString::fromStdString(s); }
// std::get throws std::bad_variant_access when the variant holds another type, so each Prop must
// come with its own type: std::string for text, bool for flags and int for indices and states.
const std::string& text(const PropValue& v) { return std::get<std::string>(v); }

}  // namespace

void AppWindowPort::set(Prop p, PropValue v) {
    AppWindow& w = *window_;
    switch (p) {
        // The window's setters notify QML only when the value differs, so repeating a value here
        // costs no redraw.
        case Prop::status_text: w.set_status_text(q(text(v))); break;
        case Prop::last_text: w.set_last_text(q(text(v))); break;
        case Prop::last_text_time: w.set_last_text_time(q(text(v))); break;
        case Prop::is_recording: w.set_is_recording(std::get<bool>(v)); break;
        case Prop::is_logged_in: w.set_is_logged_in(std::get<bool>(v)); break;
        case Prop::user_name: w.set_user_name(q(text(v))); break;
        case Prop::has_microphone: w.set_has_microphone(std::get<bool>(v)); break;
        case Prop::selected_device_index: w.set_selected_device_index(std::get<int>(v)); break;
        case Prop::app_version: w.set_app_version(q(text(v))); break;
        case Prop::selected_language: w.set_selected_language(q(text(v))); break;
        case Prop::selected_language_name: w.set_selected_language_name(q(text(v))); break;
        case Prop::selected_language_index: w.set_selected_language_index(std::get<int>(v)); break;
        case Prop::ui_language: w.set_ui_language(std::get<int>(v)); break;
        case Prop::silence_timeout_ms: w.set_silence_timeout_ms(std::get<int>(v)); break;
        case Prop::show_recognition_notifications: w.set_show_recognition_notifications(std::get<bool>(v)); break;
        case Prop::auto_stop_enabled: w.set_auto_stop_enabled(std::get<bool>(v)); break;
        case Prop::update_available: w.set_update_available(std::get<bool>(v)); break;
        case Prop::update_version: w.set_update_version(q(text(v))); break;
        case Prop::update_download_url: w.set_update_download_url(q(text(v))); break;
        case Prop::warning_countdown: w.set_warning_countdown(std::get<int>(v)); break;
        case Prop::show_forgotten_warning: w.set_show_forgotten_warning(std::get<bool>(v)); break;
        case Prop::login_url: w.set_login_url(q(text(v))); break;
        case Prop::login_state: w.set_login_state(std::get<int>(v)); break;
        case Prop::current_page: w.set_current_page(q(text(v))); break;
    }
}

PropValue AppWindowPort::get(Prop p) const {
    const AppWindow& w = *window_;
    // Converts back to UTF-8 bytes, the reverse of q.
    auto s = [](const QString& v) { return PropValue(v.toStdString()); };
    switch (p) {
        case Prop::status_text: return s(w.get_status_text());
        case Prop::last_text: return s(w.get_last_text());
        case Prop::last_text_time: return s(w.get_last_text_time());
        case Prop::is_recording: return w.get_is_recording();
        case Prop::is_logged_in: return w.get_is_logged_in();
        case Prop::user_name: return s(w.get_user_name());
        case Prop::has_microphone: return w.get_has_microphone();
        case Prop::selected_device_index: return w.get_selected_device_index();
        case Prop::app_version: return s(w.get_app_version());
        case Prop::selected_language: return s(w.get_selected_language());
        case Prop::selected_language_name: return s(w.get_selected_language_name());
        case Prop::selected_language_index: return w.get_selected_language_index();
        case Prop::ui_language: return w.get_ui_language();
        case Prop::silence_timeout_ms: return w.get_silence_timeout_ms();
        case Prop::show_recognition_notifications: return w.get_show_recognition_notifications();
        case Prop::auto_stop_enabled: return w.get_auto_stop_enabled();
        case Prop::update_available: return w.get_update_available();
        case Prop::update_version: return s(w.get_update_version());
        case Prop::update_download_url: return s(w.get_update_download_url());
        case Prop::warning_countdown: return w.get_warning_countdown();
        case Prop::show_forgotten_warning: return w.get_show_forgotten_warning();
        case Prop::login_url: return s(w.get_login_url());
        case Prop::login_state: return w.get_login_state();
        case Prop::current_page: return s(w.get_current_page());
    }
    // Reached only for a Prop value outside the listed enumerators.
    return false;
}

// Each call builds a new model object, and a new object always notifies, even when the rows equal
// the current ones.
void AppWindowPort::set_list(TextList l, const std::vector<std::string>& items) {
    QList<QString> rows;
    for (const auto& i : items) rows.push_back(q(i));
    switch (l) {
        case TextList::audio_devices: window_->set_audio_devices(std::move(rows)); break;
        case TextList::recent_languages: window_->set_recent_languages(std::move(rows)); break;
        case TextList::language_names: window_->set_language_names(std::move(rows)); break;
    }
}

void AppWindowPort::set_languages(LanguageList l, const std::vector<LanguageRow>& rows) {
    QList<LanguageItem> items;
    for (const auto& r : rows) items.push_back({q(r.code), q(r.name)});
    // Any LanguageList value other than all_languages replaces the filtered list.
    if (l == LanguageList::all_languages) {
        window_->set_all_languages(std::move(items));
    } else {
        window_->set_filtered_languages(std::move(items));
    }
}

std::optional<LanguageRow> AppWindowPort::language_row(int index) const {
    const LanguageItemModel* model = window_->get_all_languages();
    // The model is null until all_languages is first set; with 3 rows, index 3 or -1 gives nullopt
    // rather than a read out of range.
    if (!model || index < 0 || index >= model->rowCount()) return std::nullopt;
    const LanguageItem& item = model->rows()[index];
    return LanguageRow{item.code.toStdString(), item.name.toStdString()};
}

int AppWindowPort::theme_choice() const { return window_->theme().theme_choice(); }
void AppWindowPort::set_theme_choice(int choice) { window_->theme().set_theme_choice(choice); }
bool AppWindowPort::desktop_prefers_dark() const { return window_->theme().desktop_prefers_dark(); }
void AppWindowPort::set_desktop_prefers_dark(bool dark) { window_->theme().set_desktop_prefers_dark(dark); }

// The Result of show and hide is discarded, so a failure here is not reported to the controller.
void AppWindowPort::show() { (void)window_->show(); }
void AppWindowPort::hide() { (void)window_->hide(); }
void AppWindowPort::quit() { QCoreApplication::quit(); }

bool AppWindowPort::clipboard_available() const {
    // qobject_cast gives null when there is no application or it is only a QCoreApplication, and
    // in that case QGuiApplication::clipboard is not called.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && QGuiApplication::clipboard();
}

// Unlike clipboard_available, this does not check the application type first; it reports an Error
// only when clipboard() returns null.
Result<void> AppWindowPort::set_clipboard_text(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return Error("The clipboard cannot be reached");
    clipboard->setText(q(text));
    return {};
}

}  // namespace zyq::app
