// Makes the page code for the browser test the way a user does: types the
// sites, presses "Create", and copies both text areas through the clipboard.
// Each case is written as JSON into the folder named by QUORVANE_BROWSER_DIR.

#include "UiTestUtil.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QTest>

using namespace uitest;

class BrowserCodeTest : public QObject {
    Q_OBJECT

    static QString CopyAll(TMemo *memo)
    {
        // Selects all and copies with the keys a user presses, so the JSON holds what the text
        // area's own copy puts on the clipboard.
        memo->setFocus();
        QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
        return QGuiApplication::clipboard()->text();
    }

private slots:
    void initTestCase()
    {
        // This test's own cases go; those of the copy test (copied/) stay.
        const QString folder = qEnvironmentVariable("QUORVANE_BROWSER_DIR");
        // With no folder set nothing is removed; entryList lists files of this folder only, so
        // nothing below it is touched.
        if (!folder.isEmpty()) {
            QDir dir(folder);
            for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files))
                dir.remove(name);
        }
    }
    // Each row gets fresh windows from init and loses them in cleanup, so lists never carry over.
    void init() { QVERIFY(StartWindows()); }
    void cleanup() { Application::DestroyForms(); }

    void makeCode_data()
    {
        QTest::addColumn<QStringList>("sites");
        QStringList twelve;
        for (int i = 0; i < 12; ++i)
            twelve << QStringLiteral("http://sites.test/site-%1").arg(i);
        QTest::newRow("one-site") << QStringList{"http://sites.test/only"};
        QTest::newRow("twelve-sites") << twelve;
        QTest::newRow("query-and-fragment")
            << QStringList{"http://sites.test/find?q=one&page=2", "http://sites.test/find?q=two#results",
                           "http://sites.test/about#team"};
        QTest::newRow("non-ascii-path") << QStringList{QStringLiteral("http://sites.test/café/ünïcode"),
                                                       QStringLiteral("http://sites.test/日本/ページ")};
        QTest::newRow("relative") << QStringList{"target.html", "../up/page.html", "/rooted/page.html"};
    }
    void makeCode()
    {
        QFETCH(QStringList, sites);
        const QString folder = qEnvironmentVariable("QUORVANE_BROWSER_DIR");
        // Without the variable there is nowhere to write, so the row is skipped.
        if (folder.isEmpty())
            QSKIP("QUORVANE_BROWSER_DIR is not set");
        for (const QString &site : sites) {
            TypeText(Form1->Edit1, site);
            QTest::mouseClick(Form1->SpeedButton1, Qt::LeftButton);
        }
        // SpeedButton6 is Create; it must open the source window before anything is copied.
        QTest::mouseClick(Form1->SpeedButton6, Qt::LeftButton);
        QVERIFY(Form2->isVisible());

        QJsonObject code;
        code[QStringLiteral("sites")] = QJsonArray::fromStringList(sites);
        code[QStringLiteral("head")] = CopyAll(Form2->Memo1);
        code[QStringLiteral("body")] = CopyAll(Form2->Memo2);
        // A quick check that the head holds the last site typed, so the sites reached the list.
        QVERIFY(code[QStringLiteral("head")].toString().contains(sites.last()));

        // mkpath creates the folder and any missing parents.
        QDir().mkpath(folder);
        // Each row writes a file named after its data tag, such as twelve-sites.json; Truncate
        // makes a rerun overwrite it whole.
        QFile file(QDir(folder).filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".json")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(code).toJson());
    }
};

// QTEST_MAIN makes the application and runs the slots in order.
QTEST_MAIN(BrowserCodeTest)
#include "BrowserCodeTest.moc"
