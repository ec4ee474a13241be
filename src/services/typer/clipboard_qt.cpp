#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

#include "services/typer/clipboard.h"
#include "x11/clipboard_text.h"

namespace zyq::typer {

namespace {

// How long the previous text may take to arrive whole; past it, nothing is remembered.
constexpr std::chrono::milliseconds kTextLimit{1000};
// A larger previous text is not remembered.
constexpr size_t kMaxText = 16u << 20;
// How much of a fetch's wait passes between two checks that the UI thread is free.
constexpr std::chrono::milliseconds kFetchSlice{100};

// The UI-side anchor: a QObject of the UI thread that runs the queued clipboard steps.
// `anchor` turns null when that object is destroyed; nothing is posted to it after that.
struct Anchor {
    std::mutex mutex;
    QObject* anchor = nullptr;
};

// Whether the text of one set_text call has been read.
struct ReadMark {
    std::mutex mutex;
    std::condition_variable changed;
    bool read = false;
};

// The clipboard's content while we own it. Qt fetches the data from it to answer another
// application's request, which marks the text as read.
class PastedText final : public QMimeData {
public:
    PastedText(const QString& text, std::shared_ptr<ReadMark> mark) : mark_(std::move(mark)) {
        setText(text);
    }

    // Which set_text made it: an address alone may be reused once Qt has freed the data.
    const ReadMark* mark() const { return mark_.get(); }

protected:
    QVariant retrieveData(const QString& mime, QMetaType type) const override {
        {
            std::lock_guard lock(mark_->mutex);
            mark_->read = true;
        }
        mark_->changed.notify_all();
        return QMimeData::retrieveData(mime, type);
    }

private:
    std::shared_ptr<ReadMark> mark_;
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
        {
            std::lock_guard lock(a_->mutex);
            // Our own clipboard's answer needs the UI thread: it must not be the one waiting.
            if (a_->anchor && QThread::currentThread() == a_->anchor->thread())
                return Error("The clipboard's text is not read on the UI thread");
        }
        std::lock_guard lock(reader_mutex_);
        if (!reader_) {
            auto opened = x11::ClipboardTextReader::open();
            if (!opened) return std::move(opened).error();
            reader_ = std::move(opened.value());
        }
        auto raw = reader_->read(kTextLimit, kMaxText);
        if (!raw) return std::move(raw).error();
        // Bytes that are not UTF-8 are replaced, as Qt's own read does.
        return QString::fromUtf8(raw->data(), qsizetype(raw->size())).toStdString();
    }

    Result<void> set_text(const std::string& text) override {
        auto mark = std::make_shared<ReadMark>();
        {
            std::lock_guard lock(mark_mutex_);
            mark_ = mark;
        }
        return call<Result<void>>([text, mark]() -> Result<void> {
            QClipboard* clipboard = QGuiApplication::clipboard();
            auto* data = new PastedText(QString::fromStdString(text), mark);
            clipboard->setMimeData(data, QClipboard::Clipboard);
            // Qt reports no failure of its own; a clipboard we could not take gives back
            // another owner's data.
            if (clipboard->mimeData(QClipboard::Clipboard) != data)
                return Error("The clipboard did not take the text");
            return {};
        });
    }

    bool wait_until_read(std::chrono::milliseconds limit) override {
        std::shared_ptr<ReadMark> mark;
        {
            std::lock_guard lock(mark_mutex_);
            mark = mark_;
        }
        if (!mark) return false;
        const auto read_within = [&](std::chrono::milliseconds slice) {
            std::unique_lock lock(mark->mutex);
            return mark->changed.wait_for(lock, slice, [&] { return mark->read; });
        };
        // The window's request is answered on the UI thread, and waits while that thread lays
        // out a long text (seconds on a busy machine): that time is ours, not the window's.
        // So only the slices count, not the round trips through the UI thread between them.
        for (auto left = limit; left > std::chrono::milliseconds::zero();) {
            const auto slice = std::min(left, kFetchSlice);
            if (read_within(slice)) return true;
            left -= slice;
            if (!call<Result<void>>([]() -> Result<void> { return {}; })) break;
        }
        return read_within(std::chrono::milliseconds::zero());
    }

    bool holds_own_text() override {
        std::shared_ptr<ReadMark> mark;
        {
            std::lock_guard lock(mark_mutex_);
            mark = mark_;
        }
        if (!mark) return false;
        auto holds = call<Result<bool>>([mark]() -> Result<bool> {
            const auto* data = dynamic_cast<const PastedText*>(
                QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard));
            return data && data->mark() == mark.get();
        });
        return holds && *holds;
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
    // Opened on the first read, on the thread that reads.
    std::mutex reader_mutex_;
    std::unique_ptr<x11::ClipboardTextReader> reader_;
    std::mutex mark_mutex_;
    std::shared_ptr<ReadMark> mark_;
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
