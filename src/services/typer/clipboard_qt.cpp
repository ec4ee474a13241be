#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>
#include <QThread>
#include <functional>
#include <future>
#include <mutex>

#include "services/typer/clipboard.h"

namespace zyq::typer {

namespace {

// The UI-side anchor: a QObject of the UI thread that runs the queued clipboard steps.
// `anchor` turns null when that object is destroyed; nothing is posted to it after that.
struct Anchor {
    std::mutex mutex;
    QObject* anchor = nullptr;
};

class QtClipboard final : public ClipboardAccess {
public:
    explicit QtClipboard(std::shared_ptr<Anchor> anchor) : a_(std::move(anchor)) {}

    ~QtClipboard() override {
        std::lock_guard lock(a_->mutex);
        if (a_->anchor) a_->anchor->deleteLater();
    }

    Result<void> open() override {
        return call<Result<void>>([]() -> Result<void> {
            if (!QGuiApplication::clipboard()) return Error("No clipboard is available");
            return {};
        });
    }

    Result<std::string> text() override {
        return call<Result<std::string>>([]() -> Result<std::string> {
            const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
            if (!data || !data->hasText()) return Error("The clipboard holds no text");
            return data->text().toStdString();
        });
    }

    Result<void> set_text(const std::string& text) override {
        return call<Result<void>>([text]() -> Result<void> {
            QClipboard* clipboard = QGuiApplication::clipboard();
            const QString wanted = QString::fromStdString(text);
            clipboard->setText(wanted, QClipboard::Clipboard);
            // Qt reports no failure of its own; a clipboard we could not take reads back
            // something else.
            const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
            if (!data || data->text() != wanted)
                return Error("The clipboard did not take the text");
            return {};
        });
    }

    void close() override {}

private:
    template <class R>
    R call(std::function<R()> step) {
        std::unique_lock lock(a_->mutex);
        if (!a_->anchor) return R(Error("The clipboard's UI thread has ended"));
        if (QThread::currentThread() == a_->anchor->thread()) {
            lock.unlock();
            return step();
        }
        auto promise = std::make_shared<std::promise<R>>();
        std::future<R> result = promise->get_future();
        QMetaObject::invokeMethod(
            a_->anchor, [promise, step] { promise->set_value(step()); }, Qt::QueuedConnection);
        // The posted call now holds the only promise: if the UI side drops it unrun, the
        // wait below ends with a broken promise instead of hanging.
        promise.reset();
        lock.unlock();
        try {
            return result.get();
        } catch (const std::future_error&) {
            return R(Error("The clipboard's UI thread dropped the request"));
        }
    }

    std::shared_ptr<Anchor> a_;
};

}  // namespace

Result<std::shared_ptr<ClipboardAccess>> create_qt_clipboard() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return Error("The clipboard needs a running GUI application");
    auto anchor = std::make_shared<Anchor>();
    anchor->anchor = new QObject(app);
    QObject::connect(anchor->anchor, &QObject::destroyed, [anchor] {
        std::lock_guard lock(anchor->mutex);
        anchor->anchor = nullptr;
    });
    return std::shared_ptr<ClipboardAccess>(std::make_shared<QtClipboard>(anchor));
}

}  // namespace zyq::typer
