// Another program's plain text window for the whole-program tests and benchmarks: what is typed
// or pasted into it is appended to a file, in order, as it comes. Usage: text_window <title> <file>
//
// It must stay quick whatever it takes: the program waits 3 s at most for a window to fetch a
// paste, and a window still busy with the previous paste takes the next paste keys late. So a
// pasted text is never laid out: it goes from the clipboard straight to the file (laid out in the
// editor, 12 KB of ideographs without a blank took this window seconds on a busy machine, and the
// next text was lost). Typed keys go into the editor, which holds only what came since the last
// turn of the event loop: that is appended to the file and the editor emptied. Edits of text
// already written (BackSpace) are not recorded; nothing sends them here.
#include <QApplication>
#include <QFile>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTimer>

namespace {

class TextSink final : public QPlainTextEdit {
public:
    explicit TextSink(QFile& out) : out_(out) {
        // Emptied once the change that filled it has been handled, never inside it.
        take_.setSingleShot(true);
        take_.setInterval(0);
        QObject::connect(&take_, &QTimer::timeout, [this] { take_typed(); });
        QObject::connect(this, &QPlainTextEdit::textChanged, &take_, qOverload<>(&QTimer::start));
    }

protected:
    void insertFromMimeData(const QMimeData* source) override {
        take_typed();  // what was typed before the paste comes first
        append(source->text().toUtf8());
    }

private:
    void take_typed() {
        const QString text = toPlainText();
        if (text.isEmpty()) return;
        append(text.toUtf8());
        QSignalBlocker quiet(this);
        clear();
    }
    void append(const QByteArray& bytes) {
        if (out_.write(bytes) != bytes.size()) QApplication::exit(4);
    }

    QFile& out_;
    QTimer take_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) return 2;
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) return 3;
    TextSink edit(out);
    edit.setWindowTitle(QString::fromLocal8Bit(argv[1]));
    edit.resize(400, 300);
    edit.show();
    return app.exec();
}
