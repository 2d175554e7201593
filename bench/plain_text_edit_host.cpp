// The editor the text view is measured against: a window holding Qt's QPlainTextEdit with the same
// file, font, size and line-and-column indicator as the stand-in editor, for the benches to drive
// through X side by side with the application.
//   plain_text_edit_host FILE
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    QWidget window;
    window.setWindowTitle(QFileInfo(file).fileName() + " (QPlainTextEdit)");
    auto *edit = new QPlainTextEdit(&window);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    edit->setFont(font);
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setTabStopDistance(4 * QFontMetricsF(font).horizontalAdvance(QLatin1Char(' ')));
    edit->setPlainText(QString::fromUtf8(file.readAll()));
    auto *location = new QLabel(&window);
    location->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    location->setMinimumWidth(location->fontMetrics().horizontalAdvance("Line: 99999  Col: 9999") + 8);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(6, 2, 6, 2);
    bar->addStretch(1);
    bar->addWidget(location);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(edit, 1);
    layout->addLayout(bar);
    const auto show = [edit, location] {
        const QTextCursor c = edit->textCursor();
        location->setText(QString("Line: %1  Col: %2").arg(c.blockNumber() + 1).arg(c.positionInBlock() + 1));
    };
    QObject::connect(edit, &QPlainTextEdit::cursorPositionChanged, show);
    show();
    window.resize(900, 640);
    window.show();
    edit->setFocus();
    return app.exec();
}
