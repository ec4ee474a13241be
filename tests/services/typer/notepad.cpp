// A small text editor for the paste tests: it prints its window id once shown, then its whole
// text, percent-encoded, on every change.

#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    // The window class; it must hold no terminal's name.
    QCoreApplication::setApplicationName("ZyqNotepad");
    QApplication app(argc, argv);
    QPlainTextEdit edit;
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
