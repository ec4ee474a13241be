// A small text editor for the paste tests: it prints its window id once shown, then its whole
// text, percent-encoded, on every change. With --slow-paste=MS it is a busy window: it takes
// each paste key MS milliseconds late, so it fetches the clipboard well after the keys were sent.
// With --ignore-paste it takes the paste keys and never fetches the clipboard, as a window
// without a text field does.

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class Editor : public QPlainTextEdit {
public:
    Editor(unsigned long paste_delay_ms, bool ignore_paste)
        : paste_delay_ms_(paste_delay_ms), ignore_paste_(ignore_paste) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Paste)) {
            if (ignore_paste_) return;
            QThread::msleep(paste_delay_ms_);
        }
        QPlainTextEdit::keyPressEvent(event);
    }

private:
    unsigned long paste_delay_ms_;
    bool ignore_paste_;
};

}  // namespace

int main(int argc, char** argv) {
    // The window class; it must hold no terminal's name.
    QCoreApplication::setApplicationName("ZyqNotepad");
    QApplication app(argc, argv);
    unsigned long paste_delay_ms = 0;
    bool ignore_paste = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--slow-paste=", 13) == 0) paste_delay_ms = std::strtoul(argv[i] + 13, nullptr, 10);
        if (std::strcmp(argv[i], "--ignore-paste") == 0) ignore_paste = true;
    }
    Editor edit(paste_delay_ms, ignore_paste);
    edit.setWindowTitle("Zyq notepad");
    edit.resize(480, 240);
    QObject::connect(&edit, &QPlainTextEdit::textChanged, [&edit] {
        std::printf("text %s\n", edit.toPlainText().toUtf8().toPercentEncoding().constData());
        std::fflush(stdout);
    });
    edit.show();
    QTimer::singleShot(0, [&edit] {
        std::printf("window %llu\n", static_cast<unsigned long long>(edit.winId()));
        std::fflush(stdout);
    });
    return app.exec();
}
