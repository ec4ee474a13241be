#pragma once
// The window object: every property and callback of the main window, the one contract
// between the controller, the pages and the window's own QML.
//
// QML reaches this object as the singleton `AppWindow` and the theme as the singleton `Theme`
// (`import Zyq.App`). Pages bind to the properties (`AppWindow.is_recording`), write the
// two-way ones by assignment (`AppWindow.silence_timeout_ms = v`) and fire callbacks through
// the invokers (`AppWindow.invoke_toggle_recording()`).
//
// The controller reads and writes the properties through get_<name>/set_<name> and installs
// one handler per callback with on_<name>(handler), which replaces any earlier handler; the
// callbacks are also Qt signals of the same name. Setting a property to the value it holds
// notifies nothing. List properties are replaced whole: each set_<list> takes a new model
// object (or builds one from rows), and a new object always notifies.
//
// UI thread only: create, read, write and invoke the object there.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "window/window_models.h"
#include "error.h"

class QQmlApplicationEngine;
class QQuickWindow;

namespace zyq::app {

class Theme;

// The interface-language setting as the window stores it: 0 auto, 1 russian, 2 english.
enum class WindowUiLanguage : int { Auto = 0, Russian = 1, English = 2 };
// The sign-in overlay's state: 0 none, 1 waiting for the browser, 2 the browser did not open.
enum class LoginState : int { None = 0, Waiting = 1, BrowserFailed = 2 };

// A plain value property: Q_PROPERTY with NOTIFY <name>_changed, get_<name>, set_<name>.
#define ZYQ_WINDOW_PROPERTY(Type, name, initial) \
    ZYQ_WINDOW_PROPERTY_NOTIFY(Type, name, name##_changed, initial)
// The same with another NOTIFY name, where <name>_changed is already a callback's name.
#define ZYQ_WINDOW_PROPERTY_NOTIFY(Type, name, notify, initial)                         \
    Q_PROPERTY(Type name READ get_##name WRITE set_##name NOTIFY notify)                \
public:                                                                                 \
    Type get_##name() const { return name##_; }                                         \
    void set_##name(const Type& value) {                                                \
        if (name##_ == value) return;                                                   \
        name##_ = value;                                                                \
        emit notify();                                                                  \
    }                                                                                   \
    Q_SIGNAL void notify();                                                             \
                                                                                        \
private:                                                                                \
    Type name##_ = initial;

// A list property: read-only from QML; set_<name> takes a new model object (the window
// owns it from then on) or the rows to build one from.
#define ZYQ_WINDOW_MODEL(Model, Row, name)                                                    \
    Q_PROPERTY(zyq::app::Model* name READ get_##name NOTIFY name##_changed)                   \
public:                                                                                       \
    Model* get_##name() const { return name##_; }                                             \
    void set_##name(Model* model) { replace_model(name##_, model, &AppWindow::name##_changed); } \
    void set_##name(QList<Row> rows) { set_##name(new Model(std::move(rows))); }               \
    Q_SIGNAL void name##_changed();                                                           \
                                                                                              \
private:                                                                                      \
    Model* name##_ = nullptr;

// A callback: signal <name>(args), invoker invoke_<name>(args) for QML and the controller,
// handler installer on_<name>(handler) that replaces the earlier handler.
#define ZYQ_WINDOW_CALLBACK(name, PARAMS, ARGS)                                        \
public:                                                                                \
    Q_SIGNAL void name PARAMS;                                                         \
    Q_INVOKABLE void invoke_##name PARAMS { emit name ARGS; }                          \
    template <class F>                                                                 \
    void on_##name(F handler) {                                                        \
        install_handler(#name, &AppWindow::name, std::move(handler));                  \
    }

class AppWindow : public QObject {
    Q_OBJECT

    ZYQ_WINDOW_PROPERTY(QString, app_version, {})
    ZYQ_WINDOW_MODEL(StringListModel, QString, audio_devices)
    ZYQ_WINDOW_PROPERTY(bool, has_microphone, true)
    ZYQ_WINDOW_PROPERTY(int, selected_device_index, 0)
    ZYQ_WINDOW_PROPERTY(int, silence_timeout_ms, 500)
    ZYQ_WINDOW_PROPERTY(bool, show_recognition_notifications, true)
    ZYQ_WINDOW_PROPERTY(bool, auto_stop_enabled, true)
    // The callback ui_language_changed(int) reports the user's choice; the value's own change
    // signal is ui_language_value_changed.
    ZYQ_WINDOW_PROPERTY_NOTIFY(int, ui_language, ui_language_value_changed, 0)
    ZYQ_WINDOW_PROPERTY(QString, current_page, QStringLiteral("dashboard"))
    ZYQ_WINDOW_PROPERTY(bool, is_logged_in, false)
    ZYQ_WINDOW_PROPERTY(QString, user_name, {})
    ZYQ_WINDOW_PROPERTY(bool, is_recording, false)
    ZYQ_WINDOW_PROPERTY(QString, last_text, {})
    ZYQ_WINDOW_PROPERTY(QString, last_text_time, {})
    ZYQ_WINDOW_PROPERTY(QString, selected_language, QStringLiteral("ru-RU"))
    ZYQ_WINDOW_PROPERTY(QString, selected_language_name, {})
    ZYQ_WINDOW_PROPERTY(int, selected_language_index, 0)
    ZYQ_WINDOW_MODEL(LanguageItemModel, LanguageItem, all_languages)
    ZYQ_WINDOW_MODEL(StringListModel, QString, language_names)
    ZYQ_WINDOW_MODEL(LanguageItemModel, LanguageItem, filtered_languages)
    ZYQ_WINDOW_MODEL(StringListModel, QString, recent_languages)
    ZYQ_WINDOW_MODEL(TemplateItemModel, TemplateItem, templates)
    ZYQ_WINDOW_PROPERTY(bool, update_available, false)
    ZYQ_WINDOW_PROPERTY(QString, update_version, {})
    ZYQ_WINDOW_PROPERTY(QString, update_download_url, {})
    ZYQ_WINDOW_PROPERTY(bool, show_forgotten_warning, false)
    ZYQ_WINDOW_PROPERTY(int, warning_countdown, 30)
    ZYQ_WINDOW_PROPERTY(int, login_state, 0)
    ZYQ_WINDOW_PROPERTY(QString, login_url, {})

    // Until it is first set, the status line shows "Ready" in the selected translation.
    Q_PROPERTY(QString status_text READ get_status_text WRITE set_status_text NOTIFY status_text_changed)

    ZYQ_WINDOW_CALLBACK(toggle_recording, (), ())
    ZYQ_WINDOW_CALLBACK(copy_text, (), ())
    ZYQ_WINDOW_CALLBACK(login_clicked, (), ())
    ZYQ_WINDOW_CALLBACK(language_search_changed, (const QString& query), (query))
    ZYQ_WINDOW_CALLBACK(language_selected, (const QString& code), (code))
    ZYQ_WINDOW_CALLBACK(language_combo_selected, (int index), (index))
    ZYQ_WINDOW_CALLBACK(audio_device_changed, (int index), (index))
    ZYQ_WINDOW_CALLBACK(silence_timeout_changed, (int milliseconds), (milliseconds))
    ZYQ_WINDOW_CALLBACK(settings_changed, (), ())
    ZYQ_WINDOW_CALLBACK(ui_language_changed, (int language), (language))
    ZYQ_WINDOW_CALLBACK(logout_clicked, (), ())
    ZYQ_WINDOW_CALLBACK(add_template, (const QString& shortcut, const QString& expansion),
                        (shortcut, expansion))
    ZYQ_WINDOW_CALLBACK(remove_template, (int index), (index))
    ZYQ_WINDOW_CALLBACK(toggle_template, (int index), (index))
    ZYQ_WINDOW_CALLBACK(navigate, (const QString& page), (page))
    ZYQ_WINDOW_CALLBACK(update_download, (), ())
    ZYQ_WINDOW_CALLBACK(warning_continue, (), ())
    ZYQ_WINDOW_CALLBACK(warning_stop, (), ())
    ZYQ_WINDOW_CALLBACK(dismiss_warning, (), ())
    ZYQ_WINDOW_CALLBACK(login_cancelled, (), ())
    ZYQ_WINDOW_CALLBACK(open_browser_manually, (), ())
    ZYQ_WINDOW_CALLBACK(copy_login_url, (), ())

public:
    static constexpr const char* kTitle = "ZYQ - Voice To Text";

    // The object alone, without a window: for code and tests that only need the contract.
    explicit AppWindow(QObject* parent = nullptr);
    ~AppWindow() override;

    // The object with its window: registers the built-in translations, loads the window's
    // QML and makes its platform window. Fails with the toolkit's error when the QML or the
    // platform window cannot be made. `graphics_loaded`, when given, is called on this thread
    // once the GL driver is loaded, before the window's objects are made.
    static Result<std::unique_ptr<AppWindow>> create(const std::function<void()>& graphics_loaded = {});

    QString get_status_text() const;
    void set_status_text(const QString& text);

    Theme& theme() { return *theme_; }

    Result<void> show();
    // Runs the UI event loop until the last window closes or the application quits.
    Result<void> run();
    Result<void> hide();

    // Null for an object made without its window.
    QQuickWindow* window() const;
    QQmlApplicationEngine* engine() const;

signals:
    void status_text_changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    template <class Model>
    void replace_model(Model*& slot, Model* model, void (AppWindow::*changed)()) {
        if (slot == model) return;
        Model* old = slot;
        if (model) model->setParent(this);
        slot = model;
        emit(this->*changed)();
        // Views may still hold the old rows until they have rebuilt.
        if (old) old->deleteLater();
    }

    template <class Signal, class F>
    void install_handler(const char* name, Signal signal, F handler) {
        auto& slot = handlers_[name];
        QObject::disconnect(slot);
        slot = QObject::connect(this, signal, this, std::move(handler));
    }

    struct View;

    Theme* theme_;
    QString status_text_;
    bool status_text_set_ = false;
    std::map<std::string, QMetaObject::Connection> handlers_;
    std::unique_ptr<View> view_;
};

#undef ZYQ_WINDOW_PROPERTY
#undef ZYQ_WINDOW_PROPERTY_NOTIFY
#undef ZYQ_WINDOW_MODEL
#undef ZYQ_WINDOW_CALLBACK

}  // namespace zyq::app
