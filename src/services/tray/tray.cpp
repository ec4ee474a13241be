/*
 * Builds the tray on the UI thread. create_tray checks for a widgets application and a system
 * tray, makes a command channel, fills a menu with one action per entry text, and shows an icon
 * bound to that menu. The menu's lambdas reach the shared sender only through weak pointers, while
 * the TrayService keeps the receiving end for the UI timer. set_tray_recording swaps the icon's
 * image, and the destructor hides the icon before Parts frees it.
 */
#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "logging/log.h"
#include "services/tray/tray.h"

namespace zyq::tray {

struct TrayService::Parts {
    // The icon is declared after the menu so that it goes first: it refers to the menu.
    std::unique_ptr<QMenu> menu;
    std::unique_ptr<QSystemTrayIcon> icon;
    std::shared_ptr<Sender<TrayCommand>> sender;
};

namespace {

QIcon to_qicon(const TrayImage& image) {
    // The QImage only wraps the vector's bytes with a stride of 4 bytes per pixel; copy() makes it
    // own its pixels, so nothing refers to the temporary TrayImage afterwards.
    QImage frame(image.rgba.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888);
    return QIcon(QPixmap::fromImage(frame.copy()));
}

}  // namespace

TrayService::TrayService(std::unique_ptr<Parts> parts, Receiver<TrayCommand> commands)
    : parts_(std::move(parts)), commands_(std::move(commands)) {}

TrayService::~TrayService() {
    if (parts_ && parts_->icon) parts_->icon->hide();
}

Result<std::unique_ptr<TrayService>> create_tray(bool english) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return Error("The tray needs a widgets application");
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return Error("No system tray available");

    auto parts = std::make_unique<TrayService::Parts>();
    auto [sender, receiver] = channel<TrayCommand>();
    parts->sender = std::make_shared<Sender<TrayCommand>>(std::move(sender));

    const TrayTexts& texts = tray_texts(english);
    parts->menu = std::make_unique<QMenu>();
    // Action i sends TrayCommand(i), so the entry texts must stay in TrayCommand order.
    for (size_t i = 0; i < texts.entries.size(); ++i) {
        QAction* action = parts->menu->addAction(QString::fromStdString(texts.entries[i]));
        // Forwards each activation to the UI timer; once the timer's side is gone, nothing more.
        QObject::connect(action, &QAction::triggered, parts->menu.get(),
                         [weak = std::weak_ptr(parts->sender), command = TrayCommand(i), menu = parts->menu.get()] {
                             auto sender = weak.lock();
                             // Nothing is sent once Parts, and the shared sender with it, is gone,
                             // or once the sender itself tests false.
                             if (!sender || !*sender) return;
                             if (!sender->send(command)) {
                                 ZYQ_INFO(kTarget, "Tray event receiver dropped, stopping");
                                 sender->reset();
                                 // A failed send means the receiving side is gone. Every action's
                                 // connection to the menu is cut, so the entries stay visible but
                                 // do nothing.
                                 for (QAction* a : menu->actions()) QObject::disconnect(a, nullptr, menu, nullptr);
                             }
                         });
    }

    parts->icon = std::make_unique<QSystemTrayIcon>();
    parts->icon->setIcon(to_qicon(make_tray_icon(false)));
    parts->icon->setToolTip(QString::fromStdString(texts.tooltip));
    // The icon does not own the menu: Parts keeps both, and its member order destroys the icon
    // first.
    parts->icon->setContextMenu(parts->menu.get());
    parts->icon->show();

    ZYQ_INFO(kTarget, "System tray initialized");
    return std::unique_ptr<TrayService>(new TrayService(std::move(parts), std::move(receiver)));
}

void set_tray_recording(TrayService& tray, bool recording) {
    // QSystemTrayIcon takes any image, so there is no rejection to report.
    tray.parts_->icon->setIcon(to_qicon(make_tray_icon(recording)));
}

}  // namespace zyq::tray
