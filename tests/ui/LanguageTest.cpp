#include "TestUtil.h"
#include "UiTestUtil.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <memory>

// The program in the user's language: what Qt draws for it (the text areas'
// context menu, the file dialogs, their shortcuts' names) speaks the
// language the program starts in, from Qt's own translations; the program's
// own words (captions, buttons, messages, the boxes' "OK") stay exactly as
// they are.

using namespace uitest;

class LanguageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString words = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm");
        QVERIFY2(QFile::exists(words), "Qt's translations are missing: install qt6-translations-l10n");
    }

    void cleanup()
    {
        Application::DestroyForms();
        QLocale::setDefault(QLocale::system());
    }

    void qtSpeaksTheLanguageOurWordsStay_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("menu");
        QTest::addColumn<QString>("fileNameLabel");
        QTest::addColumn<QString>("saveButton");
        QTest::addColumn<QString>("qtOk");

        // The context menu's entries, Qt's "File name" label and "Save"
        // button, and Qt's own "OK", in each language.
        const auto row = [](const char *name, const char *locale, const QStringList &menu, const char *label,
                            const char *save, const char *ok) {
            QTest::newRow(name) << QString::fromUtf8(locale) << menu << QString::fromUtf8(label)
                                << QString::fromUtf8(save) << QString::fromUtf8(ok);
        };
        row("German", "de_DE",
            {"&Rückgängig\tStrg+Z", "Wieder&herstellen\tStrg+Y", "&Ausschneiden\tStrg+X", "&Kopieren\tStrg+C",
             "Einf&ügen\tStrg+V", "Löschen", "Alles auswählen\tStrg+A"},
            "Datei&name:", "S&peichern", "OK");
        row("French", "fr_FR",
            {"&Annuler\tCtrl+Z", "&Rétablir\tCtrl+Y", "Co&uper\tCtrl+X", "Cop&ier\tCtrl+C", "Co&ller\tCtrl+V",
             "Supprimer", "Tout sélectionner\tCtrl+A"},
            "&Nom de fichier :", "&Enregistrer", "OK");
        row("Japanese", "ja_JP",
            {"元に戻す(&U)\tCtrl+Z", "やり直す(&R)\tCtrl+Y", "切り取り(&T)\tCtrl+X", "コピー(&C)\tCtrl+C",
             "貼り付け(&P)\tCtrl+V", "削除", "すべてを選択\tCtrl+A"},
            "ファイル名(&N):", "保存(&S)", "OK");
        // Qt's own "OK" is "Tamam" in Turkish; the program's stays "OK".
        row("Turkish", "tr_TR",
            {"&Geri al\tCtrl+Z", "&Yinele\tCtrl+Y", "Ke&s\tCtrl+X", "&Kopyala\tCtrl+C", "Ya&pıştır\tCtrl+V", "Sil",
             "Tümünü Seç\tCtrl+A"},
            "Dosya a&dı:", "&Kaydet", "Tamam");
    }

    void qtSpeaksTheLanguageOurWordsStay()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, menu);
        QFETCH(QString, fileNameLabel);
        QFETCH(QString, saveButton);
        QFETCH(QString, qtOk);

        QLocale::setDefault(QLocale(locale));
        QVERIFY(StartWindows());

        // Qt's words: the text area's context menu, the save dialog.
        const std::unique_ptr<QMenu> contextMenu(Form2->Memo1->createStandardContextMenu());
        QStringList entries;
        for (const QAction *action : contextMenu->actions()) {
            if (!action->isSeparator())
                entries << action->text();
        }
        QCOMPARE(entries, menu);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), qtOk);

        QString label, accept;
        QVERIFY(WithModal([] { QTest::mouseClick(Form1->SpeedButton4, Qt::LeftButton); },
                          [&](QWidget *dialog) {
                              if (auto *name = dialog->findChild<QLabel *>(QStringLiteral("fileNameLabel")))
                                  label = name->text();
                              if (auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox")))
                                  if (QPushButton *save = box->button(QDialogButtonBox::Save))
                                      accept = save->text();
                              Cancel()(dialog);
                          },
                          "QFileDialog"));
        QCOMPARE(label, fileNameLabel);
        QCOMPARE(accept, saveButton);

        // Ours: the windows' captions and buttons.
        QCOMPARE(Form1->windowTitle(), QStringLiteral("Quorvane"));
        QCOMPARE(Form2->windowTitle(), QStringLiteral("Source Code"));
        const QStringList buttons = {Form1->SpeedButton1->text(), Form1->SpeedButton2->text(),
                                     Form1->SpeedButton3->text(), Form1->SpeedButton4->text(),
                                     Form1->SpeedButton5->text(), Form1->SpeedButton6->text()};
        QCOMPARE(buttons, (QStringList{"Add", "Delete", "Clear List", "Save List", "Load List", "Create"}));

        // "Create" on an empty list: its Error dialog.
        ShownBox create;
        QVERIFY(WithModal([] { QTest::mouseClick(Form1->SpeedButton6, Qt::LeftButton); }, ReadAndClose(create)));
        QCOMPARE(create.title, QStringLiteral("Error"));
        QCOMPARE(create.text, QStringLiteral("You must have a site in the list first"));
        QCOMPARE(create.buttons, QStringList{"OK"});

        // The error box of a load that fails; the system's reason at its end
        // is the system's, in the system's language.
        testutil::TempDir dir;
        const QString missing = QString::fromStdString(dir / "missing");
        ShownBox error;
        QVERIFY(WithModal(
            [&] {
                QVERIFY(WithModal([] { QTest::mouseClick(Form1->SpeedButton5, Qt::LeftButton); }, TypeFileName(missing),
                                  "QFileDialog"));
            },
            ReadAndClose(error)));
        QCOMPARE(error.title, QStringLiteral("Quorvane"));
        QVERIFY2(error.text.startsWith("Cannot open file \"" + missing + "\". ") && error.text.endsWith(u'.'),
                 qPrintable(error.text));
        QCOMPARE(error.buttons, QStringList{"OK"});
    }
};

QTEST_MAIN(LanguageTest)

#include "LanguageTest.moc"
