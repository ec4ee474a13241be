/*
 * Declares the WindowPort backed by a real AppWindow, held through a QPointer so the port can tell
 * when the window is gone.
 */
#pragma once
// The controller's view of the real window object, its Theme and the system clipboard.

#include <QPointer>

#include "window/app_window.h"
#include "window/window_port.h"

namespace zyq::app {

class AppWindowPort : public WindowPort {
public:
    // Stores the window's address only; the port never owns or deletes the window.
    explicit AppWindowPort(AppWindow& window) : window_(&window) {}

    bool alive() const override { return !window_.isNull(); }
    void set(Prop p, PropValue v) override;
    PropValue get(Prop p) const override;
    void set_list(TextList l, const std::vector<std::string>& items) override;
    void set_languages(LanguageList l, const std::vector<LanguageRow>& rows) override;
    std::optional<LanguageRow> language_row(int index) const override;
    int theme_choice() const override;
    void set_theme_choice(int choice) override;
    bool desktop_prefers_dark() const override;
    void set_desktop_prefers_dark(bool dark) override;
    void show() override;
    void hide() override;
    void quit() override;
    bool clipboard_available() const override;
    Result<void> set_clipboard_text(const std::string& text) override;

private:
    // QPointer turns null once the AppWindow is destroyed, which is what alive() reports.
    QPointer<AppWindow> window_;
};

}  // namespace zyq::app
