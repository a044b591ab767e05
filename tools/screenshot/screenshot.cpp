// Starts the windows as the program does, walks through the main task with a
// few sites, and saves a picture of both windows side by side.

#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <QToolButton>

int main(int argc, char **argv)
{
    // The single argument is the output file; any other count prints the usage and exits 2.
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    Application::SetTitle(QStringLiteral("Quorvane"));
    Application::CreateForms();
    Form1->show();
    (void)QTest::qWaitForWindowExposed(Form1);
    // Each site is typed and then added, so the list holds three rows.
    for (const char *site : {"https://example.com/", "https://example.org/news", "https://example.net/?page=2"}) {
        QTest::keyClicks(Form1->Edit1, QString::fromLatin1(site));
        QTest::mouseClick(static_cast<QWidget *>(Form1->SpeedButton1), Qt::LeftButton);
    }
    // Create with a non-empty list opens the source window.
    QTest::mouseClick(static_cast<QWidget *>(Form1->SpeedButton6), Qt::LeftButton);
    // Partial text in Edit1 makes the picture show the field in use.
    QTest::keyClicks(Form1->Edit1, QStringLiteral("https://"));
    (void)QTest::qWaitForWindowExposed(Form2);
    // A short wait lets both windows finish painting before they are grabbed.
    QTest::qWait(100);

    const QPixmap main = Form1->grab();
    const QPixmap source = Form2->grab();
    const int gap = 16;
    // The main window goes left, then a 16-pixel white gap, then the source window, with the
    // height of the taller one.
    QPixmap picture(main.width() + gap + source.width(), std::max(main.height(), source.height()));
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.drawPixmap(0, 0, main);
    painter.drawPixmap(main.width() + gap, 0, source);
    painter.end();
    const bool saved = picture.save(QString::fromLocal8Bit(argv[1]));
    Application::DestroyForms();
    // Exits 1 when the picture cannot be saved.
    return saved ? 0 : 1;
}
