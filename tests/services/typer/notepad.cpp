// A small text editor for the paste tests: it prints its window id once shown, then its whole
// text, percent-encoded, on every change. With --slow-paste it is a busy window: it takes the
// paste keys 300 ms late, so it fetches the clipboard well after the keys were sent.

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstring>

namespace {

class Editor : public QPlainTextEdit {
public:
    explicit Editor(bool slow_paste) : slow_paste_(slow_paste) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (slow_paste_ && event->matches(QKeySequence::Paste)) QThread::msleep(300);
        QPlainTextEdit::keyPressEvent(event);
    }

private:
    bool slow_paste_;
};

}  // namespace

int main(int argc, char** argv) {
    // The window class; it must hold no terminal's name.
    QCoreApplication::setApplicationName("ZyqNotepad");
    QApplication app(argc, argv);
    Editor edit(argc > 1 && std::strcmp(argv[1], "--slow-paste") == 0);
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
