// Another program's plain text window for the whole-road test: what is pasted into it is
// written to a file after every change. Usage: text_window <title> <output file>
#include <QApplication>
#include <QPlainTextEdit>
#include <QSaveFile>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) return 2;
    const QString out = QString::fromLocal8Bit(argv[2]);
    QPlainTextEdit edit;
    edit.setWindowTitle(QString::fromLocal8Bit(argv[1]));
    edit.resize(400, 300);
    QObject::connect(&edit, &QPlainTextEdit::textChanged, [&] {
        QSaveFile f(out);
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(edit.toPlainText().toUtf8());
        f.commit();
    });
    edit.show();
    return app.exec();
}
