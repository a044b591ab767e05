// Another program for the drag test (drag.py): a window "Peer" holding Qt's
// own text area set as the source code window sets its head script area
// (the face font, the area's place and size, wrapped at its width, no
// scroll bars), with the text of a file. It drags and takes drops as Qt's
// area does, from and to other programs.
//
//     drag_peer TEXT_FILE X Y [OFFSET...]
//
// The window goes to X, Y of the screen. Once it is shown, it prints for
// each offset "OFFSET X Y", a point inside the character there in the
// window's coordinates (the same in the source code window, whose area lies
// and is laid out alike), then "ready".

#include "ui/Controls.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: drag_peer TEXT_FILE X Y [OFFSET...]\n");
        return 2;
    }
    QFile file(args.at(1));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "drag_peer: cannot read %s\n", qPrintable(args.at(1)));
        return 2;
    }
    QWidget window;
    window.setWindowTitle(QStringLiteral("Peer"));
    window.setFont(FaceFont(11));
    window.resize(587, 374);
    window.move(args.at(2).toInt(), args.at(3).toInt());
    auto *area = new QPlainTextEdit(&window);
    area->setGeometry(8, 8, 569, 225);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setTabChangesFocus(true);
    area->setPlainText(QString::fromUtf8(file.readAll()));
    window.show();
    QTimer::singleShot(0, &window, [&] {
        for (qsizetype i = 4; i < args.size(); ++i) {
            QTextCursor cursor(area->document());
            cursor.setPosition(args.at(i).toInt());
            const QRect rect = area->cursorRect(cursor);
            const QPoint at = area->viewport()->mapTo(&window, QPoint(rect.left() + 3, rect.center().y()));
            std::printf("%s %d %d\n", qPrintable(args.at(i)), at.x(), at.y());
        }
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return QApplication::exec();
}
