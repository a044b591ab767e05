/*
 * Drives the two windows with simulated clicks, keys and clipboard use, and checks where each
 * control sits, how Add, Delete, Clear List, Create, Save List and Load List change the list, the
 * entry field, the files and the source window, what copying from that window yields, and what the
 * error box says. init opens fresh windows before each test and cleanup destroys them, so no test
 * sees another's list. Commands that open a dialog or box run inside WithModal, which runs the
 * click and hands the modal window it opens to a callback; Save, Load and ClickExpectingBox wrap
 * that for the file dialogs and the message box.
 */
#include "TestUtil.h"
#include "UiTestUtil.h"
#include "core/SiteList.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/ErrorBox.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include "ui/ListBox.h"
#include <QClipboard>
#include <QFontInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>

#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <new>
#include <stdexcept>

using namespace uitest;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

QString Q(const std::string &bytes)
{
    // Reads the bytes as UTF-8 with their stated length, turning TempDir paths into dialog text.
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private:
    void Click(QToolButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Types the text into the entry field, then presses Add.
    void AddSite(const QString &text)
    {
        TypeText(Form1->Edit1, text);
        Click(Form1->SpeedButton1);
    }
    // Qualified with uitest:: because this member's own name hides the helper of that name.
    QStringList Rows() const { return uitest::Rows(Form1->ListBox1); }
    // Clicks a button whose command shows a message box; returns what it showed.
    ShownBox ClickExpectingBox(QToolButton *button)
    {
        ShownBox shown;
        const bool came = WithModal([&] { Click(button); }, ReadAndClose(shown));
        // With no box the title becomes "<no box>", so a later title compare fails with a readable
        // value.
        if (!came)
            shown.title = QStringLiteral("<no box>");
        return shown;
    }
    // Returns whether the file dialog appeared; offered, when given, gets what the dialog offered
    // before the name was typed.
    bool Save(const QString &name, QString *offered = nullptr)
    {
        return WithModal([&] { Click(Form1->SpeedButton4); }, TypeFileName(name, offered), "QFileDialog");
    }
    bool Load(const QString &name, QString *offered = nullptr)
    {
        return WithModal([&] { Click(Form1->SpeedButton5); }, TypeFileName(name, offered), "QFileDialog");
    }

private slots:
    void init() { QVERIFY(StartWindows()); }
    void cleanup() { Application::DestroyForms(); }

    // ---- The windows as they appear -------------------------------------

    void controlsSitWhereTheyBelong_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        // caption defaults to empty for controls that show none; the name doubles as the data tag,
        // so Form2's bevels carry a "Form2." prefix to keep tags unique.
        const auto row = [](const char *window, const char *name, const char *kind, QRect geometry,
                            const char *caption = "") {
            QTest::newRow(name) << window << name << kind << geometry << caption;
        };
        row("Form1", "Bevel3", "TBevel", {0, 0, 417, 265});
        row("Form1", "SpeedButton1", "TSpeedButton", {224, 234, 57, 22}, "Add");
        row("Form1", "SpeedButton2", "TSpeedButton", {288, 234, 57, 22}, "Delete");
        row("Form1", "SpeedButton3", "TSpeedButton", {8, 234, 57, 22}, "Clear List");
        row("Form1", "SpeedButton4", "TSpeedButton", {72, 234, 57, 22}, "Save List");
        row("Form1", "SpeedButton5", "TSpeedButton", {136, 234, 57, 22}, "Load List");
        row("Form1", "Bevel1", "TBevel", {200, 234, 9, 25});
        row("Form1", "Bevel2", "TBevel", {208, 234, 9, 25});
        row("Form1", "SpeedButton6", "TSpeedButton", {352, 234, 57, 22}, "Create");
        row("Form1", "ListBox1", "TListBox", {8, 8, 401, 193});
        row("Form1", "Edit1", "QLineEdit", {8, 208, 401, 21});
        row("Form2", "Form2.Bevel1", "TBevel", {0, 0, 585, 241});
        row("Form2", "Form2.Bevel2", "TBevel", {0, 248, 585, 105});
        row("Form2", "Memo1", "TMemo", {8, 8, 569, 225});
        row("Form2", "Memo2", "TMemo", {8, 256, 569, 89});
    }
    void controlsSitWhereTheyBelong()
    {
        QFETCH(QString, window);
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        // Form2 is shown here because it starts hidden.
        QWidget *form = window == u"Form1" ? static_cast<QWidget *>(Form1) : Form2;
        form->show();
        // Geometry and visibility are read only once the window is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(form));
        // section(u'.', -1) drops the prefix, so "Form2.Bevel1" is looked up as "Bevel1".
        auto *control = form->findChild<QWidget *>(name.section(u'.', -1), Qt::FindDirectChildrenOnly);
        QVERIFY(control);
        QCOMPARE(control->metaObject()->className(), kind);
        QCOMPARE(control->geometry(), geometry);
        QVERIFY(control->isVisible());
        if (auto *button = qobject_cast<QToolButton *>(control)) {
            QCOMPARE(button->text(), caption);
            // The buttons are flat until the pointer is over them.
            QVERIFY(button->autoRaise());
            QCOMPARE(button->focusPolicy(), Qt::NoFocus);
            // Of all the buttons only Create, SpeedButton6, is bold.
            QCOMPARE(button->font().bold(), name == u"SpeedButton6");
        }
    }

    void windowsHaveTheirCaptionsSizesAndPlaces()
    {
        QCOMPARE(Form1->windowTitle(), QStringLiteral("Quorvane"));
        QCOMPARE(Form1->size(), QSize(417, 265));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // One pixel of slack allows for halving odd widths and heights when centring.
        QVERIFY(qAbs(Form1->frameGeometry().center().x() - screen.center().x()) <= 1);
        QVERIFY(qAbs(Form1->frameGeometry().center().y() - screen.center().y()) <= 1);

        QVERIFY(!Form1->windowIcon().isNull());
        QVERIFY(!Form2->windowIcon().isNull());
        // Form2 stays hidden until Create shows it.
        QVERIFY(!Form2->isVisible());
        QCOMPARE(Form2->windowTitle(), QStringLiteral("Source Code"));
        QCOMPARE(Form2->size(), QSize(587, 374));
        // Form2 opens at a fixed place, not centred.
        QCOMPARE(Form2->frameGeometry().topLeft(), QPoint(266, 166));

        // Controls keep their places when the window is resized.
        Form1->resize(700, 500);
        // qWait lets the resize events run; the controls must keep their fixed geometry, not
        // stretch.
        QTest::qWait(1);
        QCOMPARE(Form1->Edit1->geometry(), QRect(8, 208, 401, 21));
        QCOMPARE(Form1->SpeedButton6->geometry(), QRect(352, 234, 57, 22));
    }

    void fontsAreTheFaceFontWithALargerListAndBoldCreate()
    {
        QCOMPARE(Form1->font().pixelSize(), 11);
        QCOMPARE(Form1->ListBox1->font().pixelSize(), 13);
        QCOMPARE(Form1->Edit1->font().pixelSize(), 11);
        QCOMPARE(Form2->Memo1->font().pixelSize(), 11);
        QVERIFY(QFontInfo(Form1->SpeedButton6->font()).bold());
        AddSite(QStringLiteral("a"));
        // Rows are 16 pixels high; keysAndScrolling divides by this to count visible rows.
        QCOMPARE(Form1->ListBox1->visualRect(Form1->ListBox1->model()->index(0, 0)).height(), 16);
    }

    void tabMovesBetweenListAndEntryFieldOnly()
    {
        Form1->activateWindow();
        Form1->ListBox1->setFocus();
        // qWaitFor allows for the window taking focus through the window system.
        QVERIFY(QTest::qWaitFor([] { return Form1->ListBox1->hasFocus(); }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(Form1->Edit1->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The buttons have Qt::NoFocus, so Tab cycles between just these two widgets.
        QVERIFY(Form1->ListBox1->hasFocus());
    }

    // ---- Add, Delete, Clear List ------------------------------------------

    void addAppendsTypedTextAndEmptiesTheField()
    {
        Click(Form1->SpeedButton1);  // empty: nothing happens
        QCOMPARE(Rows(), QStringList());
        // A lone space is a row of its own; only an empty field adds nothing.
        AddSite(QStringLiteral(" "));
        AddSite(QStringLiteral("http://b.example/ü"));
        AddSite(QStringLiteral(" "));
        QCOMPARE(Rows(), (QStringList{" ", "http://b.example/ü", " "}));
        QCOMPARE(Form1->Edit1->text(), QString());
        // Sites stores UTF-8 bytes, so "ü" comes back as C3 BC.
        QCOMPARE(Form1->Sites().Get(1), "http://b.example/\xc3\xbc");
    }

    void enterInTheEntryFieldAddsNothing()
    {
        QTest::keyClicks(Form1->Edit1, QStringLiteral("x"));
        // Return neither adds a row nor clears the field.
        QTest::keyClick(Form1->Edit1, Qt::Key_Return);
        QCOMPARE(Rows(), QStringList());
        QCOMPARE(Form1->Edit1->text(), QStringLiteral("x"));
    }

    void pastedTextIsCutAtItsFirstLineBreak_data()
    {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("result");
        // The clipboard text is pasted between "a" and "b"; e.g. "x\r\ny" keeps only "x", giving
        // "axb", a leading break pastes nothing, and the NUL row shows a NUL is neither a break
        // nor kept.
        QTest::newRow("lf") << "x\ny"
                            << "axb";
        QTest::newRow("crlf") << "x\r\ny"
                              << "axb";
        QTest::newRow("leading break") << "\nxy"
                                       << "ab";
        QTest::newRow("nul") << QString::fromUtf16(u"x\0y", 3) << "axyb";
        QTest::newRow("plain") << "xy"
                               << "axyb";
    }
    void pastedTextIsCutAtItsFirstLineBreak()
    {
        QFETCH(QString, clipboard);
        QFETCH(QString, result);
        QTest::keyClicks(Form1->Edit1, QStringLiteral("ab"));
        Form1->Edit1->setCursorPosition(1);
        QGuiApplication::clipboard()->setText(clipboard);
        QTest::keyClick(Form1->Edit1, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(Form1->Edit1->text(), result);
        Click(Form1->SpeedButton1);
        QCOMPARE(Rows(), QStringList{result});
    }

    void entryFieldTakesMoreThanQtsDefaultLimit()
    {
        // 40000 is past QLineEdit's default maxLength of 32767, so the paste would otherwise be
        // cut.
        const QString longText(40000, u'x');
        QGuiApplication::clipboard()->setText(longText);
        Form1->Edit1->setFocus();
        QTest::keyClick(Form1->Edit1, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(Form1->Edit1->text().size(), longText.size());
    }

    void deleteRemovesTheSelectedRowAndAlwaysEmptiesTheField()
    {
        for (const char *site : {"e0", "e1", "e2", "e3", "e4"})
            AddSite(QString::fromLatin1(site));
        QTest::keyClicks(Form1->Edit1, QStringLiteral("typed"));
        // Delete empties the field even when no row is selected.
        Click(Form1->SpeedButton2);  // nothing selected
        QCOMPARE(Rows(), (QStringList{"e0", "e1", "e2", "e3", "e4"}));
        QCOMPARE(Form1->Edit1->text(), QString());

        ClickRow(Form1->ListBox1, 2);
        QCOMPARE(Form1->Sites().SelectedIndex(), 2);
        QCOMPARE(Form1->Edit1->text(), QString());  // selecting copies nothing
        Click(Form1->SpeedButton2);
        QCOMPARE(Rows(), (QStringList{"e0", "e1", "e3", "e4"}));
        // Deleting clears the selection instead of moving it to a neighbour.
        QCOMPARE(Form1->Sites().SelectedIndex(), -1);
        QVERIFY(Form1->ListBox1->selectionModel()->selectedRows().isEmpty());
        Click(Form1->SpeedButton2);  // nothing selected any more
        QCOMPARE(Rows(), (QStringList{"e0", "e1", "e3", "e4"}));
    }

    void keysAndScrollingSelectTheRowsInSight()
    {
        TempDir dir;
        std::string text;
        for (int i = 0; i < 1000; ++i)
            text += "site" + std::to_string(i) + "\r\n";
        WriteFile(dir / "list", text);
        QVERIFY(Load(Q(dir / "list")));
        TListBox *list = Form1->ListBox1;
        // Viewport height over row height; the test fixes 11, so the viewport is between 176 and
        // 191 pixels.
        const int inSight = list->viewport()->height() / 16;
        QCOMPARE(inSight, 11);  // 193 pixels less the frame

        list->setFocus();
        QTest::keyClick(list, Qt::Key_End);
        QCOMPARE(Form1->Sites().SelectedIndex(), 999);
        // End selects the last row and scrolls it to the bottom: top row 1000 - 11 = 989.
        QCOMPARE(list->TopRow(), 1000 - inSight);
        QTest::keyClick(list, Qt::Key_Home);
        QCOMPARE(Form1->Sites().SelectedIndex(), 0);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(Form1->Sites().SelectedIndex(), 1);
        QTest::keyClick(list, Qt::Key_PageDown);
        // PageDown moves a page of 11 rows, from 1 to 12.
        QCOMPARE(Form1->Sites().SelectedIndex(), 1 + inSight);

        // Scrolled half way, a click picks the row drawn under the pointer.
        list->verticalScrollBar()->setValue(500);
        // With row 500 at the top, y = 3 * 16 + 8 = 56 is the middle of the fourth visible row,
        // index 503.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, 3 * 16 + 8));
        QCOMPARE(Form1->Sites().SelectedIndex(), 503);
        QCOMPARE(list->indexAt(QPoint(20, 3 * 16 + 8)).data().toString(), QStringLiteral("site503"));
        Click(Form1->SpeedButton2);
        QCOMPARE(list->model()->rowCount(), 999);
        // The scroll position stays, so the rows below move up one into the deleted row's place.
        QCOMPARE(list->indexAt(QPoint(20, 3 * 16 + 8)).data().toString(), QStringLiteral("site504"));
    }

    void clearListEmptiesTheListButKeepsTheField()
    {
        AddSite(QStringLiteral("a"));
        AddSite(QStringLiteral("b"));
        ClickRow(Form1->ListBox1, 1);
        QTest::keyClicks(Form1->Edit1, QStringLiteral("kept"));
        // Clear List is SpeedButton3.
        Click(Form1->SpeedButton3);
        QCOMPARE(Rows(), QStringList());
        QCOMPARE(Form1->Sites().SelectedIndex(), -1);
        QCOMPARE(Form1->Edit1->text(), QStringLiteral("kept"));
    }

    // ---- Create -------------------------------------------------------------

    void createShowsTheCodeOnce()
    {
        AddSite(QStringLiteral("http://a.example/?q=1#x"));
        // A site with double quotes, to see how quotes reach the script.
        AddSite(QStringLiteral("b \"quoted\""));
        Click(Form1->SpeedButton6);
        QVERIFY(Form2->isVisible());
        // Sites go in quoted as they stand, inner quotes included, one numbered line each between
        // head and tail.
        const QString script = kScriptHead +
                               QStringLiteral("brindells[0]=\"http://a.example/?q=1#x\"\n"
                                              "brindells[1]=\"b \"quoted\"\"\n") +
                               kScriptTail;
        QCOMPARE(Form2->Memo1->toPlainText(), script);
        QCOMPARE(Form2->Memo2->toPlainText(), kLinkText);
        QCOMPARE(Form2->Memo1->LineCount(), 10 + 2 + 1);  // ends with an empty line

        // A second Create rebuilds the text rather than appending to it.
        Click(Form1->SpeedButton6);
        QCOMPARE(Form2->Memo1->toPlainText(), script);
        QCOMPARE(Form2->Memo2->toPlainText(), kLinkText);
    }

    void createDiscardsEditsMadeInTheSourceWindow()
    {
        AddSite(QStringLiteral("a"));
        Click(Form1->SpeedButton6);
        const QString first = Form2->Memo1->toPlainText();
        QTest::keyClicks(Form2->Memo1, QStringLiteral("typed"));
        QVERIFY(Form2->Memo1->toPlainText() != first);
        Form2->close();
        QVERIFY(!Form2->isVisible());
        // Create writes the code anew from the list, dropping the typed change.
        Click(Form1->SpeedButton6);
        QVERIFY(Form2->isVisible());
        QCOMPARE(Form2->Memo1->toPlainText(), first);
    }

    void createOnAnEmptyListIsRefusedAndLeavesTheSourceWindowAlone()
    {
        ShownBox shown = ClickExpectingBox(Form1->SpeedButton6);
        QCOMPARE(shown.title, QStringLiteral("Error"));
        QCOMPARE(shown.text, QStringLiteral("You must have a site in the list first"));
        QCOMPARE(shown.icon, QMessageBox::Critical);
        QCOMPARE(shown.buttons, QStringList{"OK"});
        QVERIFY(!Form2->isVisible());

        AddSite(QStringLiteral("a"));
        Click(Form1->SpeedButton6);
        const QString first = Form2->Memo1->toPlainText();
        Click(Form1->SpeedButton3);
        // After Clear List a refused Create leaves the source window open with its earlier code.
        shown = ClickExpectingBox(Form1->SpeedButton6);
        QCOMPARE(shown.text, QStringLiteral("You must have a site in the list first"));
        QVERIFY(Form2->isVisible());
        QCOMPARE(Form2->Memo1->toPlainText(), first);
    }

    void refusedCreateDialogIsCentredOnTheScreenAndClosesWithEscape()
    {
        QPoint centre;
        const bool came = WithModal([&] { Click(Form1->SpeedButton6); },
                                    [&](QWidget *box) {
                                        // The box's frame centre is measured before Escape closes
                                        // it.
                                        centre = box->frameGeometry().center();
                                        QTest::keyClick(box, Qt::Key_Escape);
                                    });
        QVERIFY(came);
        const QPoint screen = QGuiApplication::primaryScreen()->availableGeometry().center();
        // Up to two pixels of slack for rounding in both axes.
        QVERIFY((centre - screen).manhattanLength() <= 2);
    }

    // ---- Text at the window's edge ----------------------------------------

    void eightBitEntriesShowAsWindows1252AndKeepTheirBytes()
    {
        TempDir dir;
        const std::string bytes = "caf\xe9 \x93q\x94 \x80\r\nna\xc3\xafve\r\n";
        WriteFile(dir / "old", bytes);
        QVERIFY(Load(Q(dir / "old")));
        // Bytes that are not valid UTF-8 are read as Windows-1252, line by line: the first line
        // shows é, quotes and €, the second stays UTF-8 "naïve".
        QCOMPARE(Rows(), (QStringList{QStringLiteral("café “q” €"), QStringLiteral("naïve")}));
        Click(Form1->SpeedButton6);
        QCOMPARE(Form2->Memo1->toPlainText(),
                 kScriptHead + QStringLiteral("brindells[0]=\"café “q” €\"\nbrindells[1]=\"naïve\"\n") + kScriptTail);
        QVERIFY(Save(Q(dir / "again")));
        // The save writes back the exact bytes that were loaded.
        QCOMPARE(ReadFile(dir / "again"), bytes);
    }

    // A spreadsheet's "Unicode text": UTF-16 with its mark.
    void utf16ListShowsItsSitesAndCreateUsesThem()
    {
        TempDir dir;
        const std::u16string text = u"http://caf\u00e9.test/\r\nhttp://b.test/\r\n";
        std::string bytes = "\xff\xfe";
        for (const char16_t unit : text) {
            // Little-endian after the FF FE mark: each unit's low byte then high byte, so é,
            // U+00E9, becomes E9 00.
            bytes += static_cast<char>(unit & 0xFF);
            bytes += static_cast<char>(unit >> 8);
        }
        WriteFile(dir / "unicode.txt", bytes);
        QVERIFY(Load(Q(dir / "unicode.txt")));
        QCOMPARE(Rows(), (QStringList{QStringLiteral("http://café.test/"), QStringLiteral("http://b.test/")}));
        Click(Form1->SpeedButton6);
        QCOMPARE(Form2->Memo1->toPlainText(),
                 kScriptHead + QStringLiteral("brindells[0]=\"http://café.test/\"\nbrindells[1]=\"http://b.test/\"\n") +
                     kScriptTail);
        QVERIFY(Save(Q(dir / "unicode.txt")));
        // Saving back keeps the mark and the UTF-16 bytes unchanged.
        QCOMPARE(ReadFile(dir / "unicode.txt"), bytes);
    }

    // ---- What is copied ------------------------------------------------------

    // What the user copies out of the source code window (select all, Ctrl+C)
    // is the generated code as the window shows it, character for character,
    // also the characters Qt's own copy changes (U+00A0, U+2028) and those its
    // document cannot hold (U+2029 and its frame marks U+FDD0 and U+FDD1), and
    // nothing but plain text.
    void copyGivesTheCodeExactly_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("sites");  // as the window shows them
        const QStringList rare{QStringLiteral("http://s.test/nb\u00a0sp"), QStringLiteral("http://s.test/l\u2028s"),
                               QStringLiteral("http://s.test/p\u2029s"), QStringLiteral("http://s.test/\ufdd0f\ufdd1")};
        // Each rare site on its own CRLF-ended line, encoded as UTF-8.
        QTest::newRow("utf-8") << (rare.join(u"\r\n") + QStringLiteral("\r\n")).toUtf8() << rare;
        // Two lines in 8-bit bytes, shown through Windows-1252 as NBSP and é.
        QTest::newRow("eight-bit") << QByteArray("http://s.test/nb\xa0sp\r\nhttp://s.test/caf\xe9\r\n")
                                   << QStringList{QStringLiteral("http://s.test/nb\u00a0sp"),
                                                  QStringLiteral("http://s.test/caf\u00e9")};
        QByteArray utf16("\xff\xfe", 2);
        // The same sites as UTF-16LE with its mark; here the last line has no line break.
        for (const QChar c : rare.join(u"\r\n"))
            utf16.append(static_cast<char>(c.unicode() & 0xFF)).append(static_cast<char>(c.unicode() >> 8));
        QTest::newRow("utf-16") << utf16 << rare;
    }
    void copyGivesTheCodeExactly()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, sites);
        TempDir dir;
        WriteFile(dir / "list", file.toStdString());
        QVERIFY(Load(Q(dir / "list")));
        Click(Form1->SpeedButton6);
        for (TMemo *memo : {Form2->Memo1, Form2->Memo2}) {
            // Each area is copied as a user would: focus, select all, then Ctrl+C.
            memo->setFocus();
            QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
            const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
            QVERIFY(copied);
            // Only plain text is offered, no rich-text format.
            QCOMPARE(copied->formats(), QStringList{QStringLiteral("text/plain")});
            // Memo2 holds the fixed link text, whatever the sites.
            QCOMPARE(copied->text(), memo == Form2->Memo1 ? ExpectedScript(sites) : kLinkText);
        }
    }

    // A part of the text is copied as it stands: across a character shown
    // as a line break, and by cutting or the context menu's "Copy".
    void aPartIsCopiedAsItStands()
    {
        TempDir dir;
        // One site holding U+2029 and U+00A0, two of the characters named above.
        WriteFile(dir / "list", QStringLiteral("http://s.test/a\u2029b\u00a0c\r\n").toUtf8().toStdString());
        QVERIFY(Load(Q(dir / "list")));
        Click(Form1->SpeedButton6);
        TMemo *memo = Form2->Memo1;
        const auto select = [&](const QString &text) {
            const qsizetype at = memo->toPlainText().indexOf(text);
            QVERIFY(at >= 0);
            memo->SetSelection(at, at + text.size());
        };
        // This selection runs from inside the site through its closing quote, the line end and an
        // empty line into the next line's start.
        select(QStringLiteral("s.test/a\u2029b\u00a0c\"\n\nfunc"));
        QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
        // Both rare characters come out as themselves, not as a line break and a space.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("s.test/a\u2029b\u00a0c\"\n\nfunc"));

        select(QStringLiteral("a\u2029b"));
        QMenu *menu = memo->createStandardContextMenu();
        // The menu's copy action is found by its object name.
        QAction *copy = menu->findChild<QAction *>(QStringLiteral("edit-copy"));
        QVERIFY(copy);
        copy->trigger();
        // createStandardContextMenu hands the menu to the caller, who must delete it.
        delete menu;
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a\u2029b"));

        QTest::keyClick(memo, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a\u2029b"));
        // Cutting removed the selected text from the area.
        QVERIFY(!memo->toPlainText().contains(QStringLiteral("a\u2029b")));
    }

    // Once the user has edited an area, the copy is its text as edited,
    // every character as it stands.
    void afterAnEditTheTextIsCopiedAsEdited()
    {
        TempDir dir;
        WriteFile(dir / "list", QStringLiteral("http://s.test/p\u2029n\u00a0l\u2028e\r\n").toUtf8().toStdString());
        QVERIFY(Load(Q(dir / "list")));
        Click(Form1->SpeedButton6);
        TMemo *memo = Form2->Memo1;
        memo->setFocus();
        QTest::keyClick(memo, Qt::Key_Home, Qt::ControlModifier);
        // One typed character at the very start counts as an edit.
        QTest::keyClicks(memo, QStringLiteral("x"));
        QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
        // The copy is the edited text exactly: the typed x followed by the unchanged script.
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 u'x' + ExpectedScript({QStringLiteral("http://s.test/p\u2029n\u00a0l\u2028e")}));
    }

    // ---- Errors and the error box -----------------------------------------

    void boxTextGetsAPeriodByTheLastCharacter_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // The rows show when a period is added: after a letter, a slash or "é", but not after a
        // period, a closing parenthesis or a quote, and not to empty text.
        QTest::newRow("letter") << "Stream write error"
                                << "Stream write error.";
        QTest::newRow("period") << "Done."
                                << "Done.";
        QTest::newRow("parenthesis") << "List index out of bounds (3)"
                                     << "List index out of bounds (3)";
        QTest::newRow("quote") << "name \"x\""
                               << "name \"x\"";
        QTest::newRow("slash") << "a/"
                               << "a/.";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("non-ascii") << "é"
                                   << "é.";
    }
    void boxTextGetsAPeriodByTheLastCharacter()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        // BoxText is tested directly, without showing a box.
        QCOMPARE(ErrorBox::BoxText(message), shown);
    }

    void errorsEndTheCommandAndAreShownInTheErrorBox()
    {
        TempDir dir;
        AddSite(QStringLiteral("kept"));
        ShownBox shown;
        // The outer WithModal catches the error box, while the inner one types the missing name
        // into the load dialog.
        QVERIFY(WithModal([&] { QVERIFY(Load(Q(dir / "missing"))); }, ReadAndClose(shown)));
        QCOMPARE(shown.title, QStringLiteral("Quorvane"));
        QCOMPARE(shown.icon, QMessageBox::Critical);
        QCOMPARE(shown.buttons, QStringList{"OK"});
        QCOMPARE(shown.text, "Cannot open file \"" + Q(dir / "missing") + "\". No such file or directory.");
        // A failed load leaves the list untouched.
        QCOMPARE(Rows(), QStringList{"kept"});

        // The window goes on taking commands.
        AddSite(QStringLiteral("more"));
        QCOMPARE(Rows(), (QStringList{"kept", "more"}));
    }

    void outOfMemoryIsShownPlainly()
    {
        ShownBox shown;
        // Guard turns std::bad_alloc into "Out of memory." and a runtime_error into its message
        // with a period added.
        QVERIFY(WithModal([] { Guard([] { throw std::bad_alloc(); }); }, ReadAndClose(shown)));
        QCOMPARE(shown.text, QStringLiteral("Out of memory."));
        QVERIFY(WithModal([] { Guard([] { throw std::runtime_error("Stream write error"); }); }, ReadAndClose(shown)));
        QCOMPARE(shown.text, QStringLiteral("Stream write error."));
    }

    // ---- Save List and Load List --------------------------------------------

    void saveAndLoadThroughTheDialogs()
    {
        TempDir dir;
        AddSite(QStringLiteral("a"));
        AddSite(QStringLiteral("b"));
        QVERIFY(Save(Q(dir / "list")));  // no extension is added
        // Lines are written with CRLF endings.
        QCOMPARE(ReadFile(dir / "list"), "a\r\nb\r\n");
        QVERIFY(!testutil::Exists(dir / "list.txt"));

        Click(Form1->SpeedButton3);
        QTest::keyClicks(Form1->Edit1, QStringLiteral("untouched"));
        // Loading replaces the list but leaves the entry field as typed.
        QVERIFY(Load(Q(dir / "list")));
        QCOMPARE(Rows(), (QStringList{"a", "b"}));
        QCOMPARE(Form1->Edit1->text(), QStringLiteral("untouched"));
        QVERIFY(!Form2->isVisible());
    }

    void eachDialogOffersItsOwnLastConfirmedName()
    {
        TempDir dir;
        AddSite(QStringLiteral("a"));
        QString offered;
        QVERIFY(Save(Q(dir / "saved"), &offered));
        // Before any confirmed name neither dialog offers one.
        QCOMPARE(offered, QString());
        QVERIFY(Load(Q(dir / "saved"), &offered));
        QCOMPARE(offered, QString());

        // Cancel(&offered) reads the offered name and cancels; the save dialog offers the last
        // name saved.
        QVERIFY(WithModal([&] { Click(Form1->SpeedButton4); }, Cancel(&offered), "QFileDialog"));
        QCOMPARE(offered, Q(dir / "saved"));
        WriteFile(dir / "other", "x\r\n");
        QVERIFY(Load(Q(dir / "other"), &offered));
        // Loading "other" leaves what the save dialog offers unchanged: each dialog keeps its own.
        QCOMPARE(offered, Q(dir / "saved"));
        QVERIFY(WithModal([&] { Click(Form1->SpeedButton5); }, Cancel(&offered), "QFileDialog"));
        QCOMPARE(offered, Q(dir / "other"));
        QVERIFY(WithModal([&] { Click(Form1->SpeedButton5); }, Cancel(&offered), "QFileDialog"));
        QCOMPARE(offered, Q(dir / "other"));  // a cancel changes nothing
        QVERIFY(WithModal([&] { Click(Form1->SpeedButton4); }, Cancel(&offered), "QFileDialog"));
        QCOMPARE(offered, Q(dir / "saved"));
        // The list holds only the loaded "x", and the saved file still holds "a".
        QCOMPARE(Rows(), QStringList{"x"});
        QCOMPARE(ReadFile(dir / "saved"), "a\r\n");
    }

    void saveOverAnExistingFileAsksNothing()
    {
        TempDir dir;
        WriteFile(dir / "list", std::string(5000, 'z'));
        AddSite(QStringLiteral("new"));
        QVERIFY(Save(Q(dir / "list")));
        // The 5000-byte file is cut to the five new bytes, with no prompt before overwriting.
        QCOMPARE(ReadFile(dir / "list"), "new\r\n");
        // No modal dialog is left open after the save.
        QVERIFY(!QApplication::activeModalWidget());
    }

    void saveErrorIsShownAndTheDialogKeepsTheName()
    {
        TempDir dir;
        AddSite(QStringLiteral("a"));
        const QString bad = Q(dir / "nowhere/list");
        ShownBox shown;
        // The error box comes after the save dialog closed with the bad name, inside the outer
        // WithModal.
        QVERIFY(WithModal([&] { QVERIFY(Save(bad)); }, ReadAndClose(shown)));
        QCOMPARE(shown.text, "Cannot create file \"" + bad + "\". No such file or directory.");
        QString offered;
        QVERIFY(WithModal([&] { Click(Form1->SpeedButton4); }, Cancel(&offered), "QFileDialog"));
        // The failed name is still offered next time, so the user can correct it.
        QCOMPARE(offered, bad);
    }
};

// QTEST_MAIN builds the application and runs each slot with init and cleanup around it.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
