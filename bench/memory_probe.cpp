// Starts the windows, loads the list file named on the command line (if any)
// through "Load List", scrolls to the end, and prints the peak resident
// memory in bytes. Without a file it opens and cancels the dialog instead.

#include "UiTestUtil.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/Unit1.h"

#include "ui/ListBox.h"
#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Application::SetTitle(QStringLiteral("Quorvane"));
    Application::CreateForms();
    Form1->show();
    (void)QTest::qWaitForWindowExposed(Form1);
    const QString file = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    uitest::WithModal([] { QTest::mouseClick(Form1->SpeedButton5, Qt::LeftButton); },
                      [&](QWidget *dialog) {
                          if (file.isEmpty()) {
                              QTest::keyClick(dialog, Qt::Key_Escape);
                              return;
                          }
                          dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(file);
                          QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Open),
                                            Qt::LeftButton);
                      },
                      "QFileDialog");
    Form1->ListBox1->scrollToBottom();
    Form1->ListBox1->viewport()->repaint();
    QApplication::processEvents();

    std::ifstream status("/proc/self/status");
    std::string line;
    long kilobytes = 0;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            kilobytes = std::stol(line.substr(6));
    std::printf("%ld\n", kilobytes * 1024);
    Application::DestroyForms();
    return 0;
}
