// Another program's plain text window for the whole-program tests and benchmarks: what is typed
// or pasted into it is appended to a file, in order, as it comes. Usage: text_window <title> <file>
//
// It must stay quick whatever it has taken: a window that lays out and rewrites its whole text
// on every paste falls seconds behind once it holds megabytes (all on one line, as pasted texts
// have no line breaks), and takes the paste keys too late. So the editor holds only what came
// since the last turn of the event loop: that is appended to the file and the editor emptied.
// Edits of text already written (BackSpace) are not recorded; nothing sends them here.
#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) return 2;
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) return 3;
    QPlainTextEdit edit;
    edit.setWindowTitle(QString::fromLocal8Bit(argv[1]));
    edit.resize(400, 300);
    // Emptied once the change that filled it has been handled, never inside it.
    QTimer take;
    take.setSingleShot(true);
    take.setInterval(0);
    QObject::connect(&take, &QTimer::timeout, [&] {
        const QString text = edit.toPlainText();
        if (text.isEmpty()) return;
        const QByteArray bytes = text.toUtf8();
        if (out.write(bytes) != bytes.size()) QApplication::exit(4);
        QSignalBlocker quiet(edit);
        edit.clear();
    });
    QObject::connect(&edit, &QPlainTextEdit::textChanged, &take, qOverload<>(&QTimer::start));
    edit.show();
    return app.exec();
}
