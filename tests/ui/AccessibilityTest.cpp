#include "ui/Accessibility.h"
#include "TestUtil.h"
#include "UiTestUtil.h"
#include "ui/Controls.h"
#include "ui/Memo.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QAccessible>
#include <QPlainTextEdit>
#include <QTest>

#include <fstream>
#include <malloc.h>
#include <utility>

// What assistive technology sees of the windows, through Qt's accessibility
// interfaces: the tree a screen reader walks, the list's rows, and the
// selection and commands it can give.

using namespace uitest;

namespace {

QAccessibleInterface *Of(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// The bytes the process has taken from the heap and not given back.
long long HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
}

// The children of an interface, as "role:name" pairs.
QStringList Children(QAccessibleInterface *iface)
{
    QStringList children;
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        children << QStringLiteral("%1:%2").arg(child->role()).arg(child->text(QAccessible::Name));
    }
    return children;
}

QString Entry(QAccessible::Role role, const char *name)
{
    return QStringLiteral("%1:%2").arg(role).arg(QString::fromUtf8(name));
}

// ---- Text units beside Qt's own text area ------------------------------------------

// An answer of a text interface: the text and where it lies (none: -1, -1).
struct TAnswer {
    QString Text;
    int Start = -1;
    int End = -1;
    friend bool operator==(const TAnswer &, const TAnswer &) = default;
};

QString Shown(const TAnswer &answer)
{
    QString text = answer.Text.left(40);
    text.replace(u'\n', QStringLiteral("\\n"));
    return QStringLiteral("[%1,%2) \"%3\"").arg(answer.Start).arg(answer.End).arg(text);
}

char *toString(const TAnswer &answer)
{
    return qstrdup(Shown(answer).toUtf8().constData());
}

enum class TAsk { At, Before, After };

TAnswer Ask(QAccessibleTextInterface *text, TAsk ask, int offset, QAccessible::TextBoundaryType type)
{
    TAnswer answer;
    switch (ask) {
    case TAsk::At:
        answer.Text = text->textAtOffset(offset, type, &answer.Start, &answer.End);
        break;
    case TAsk::Before:
        answer.Text = text->textBeforeOffset(offset, type, &answer.Start, &answer.End);
        break;
    case TAsk::After:
        answer.Text = text->textAfterOffset(offset, type, &answer.Start, &answer.End);
        break;
    }
    return answer;
}

const QList<std::pair<QAccessible::TextBoundaryType, const char *>> kBoundaries{
    {QAccessible::CharBoundary, "char"},           {QAccessible::WordBoundary, "word"},
    {QAccessible::SentenceBoundary, "sentence"},   {QAccessible::LineBoundary, "line (row)"},
    {QAccessible::ParagraphBoundary, "paragraph"}, {QAccessible::NoBoundary, "all"}};

// Qt's own text area set as the source code window's: in the area's place,
// with the window's font, wrapping at its width, no scroll bars.
class TQtArea {
public:
    TQtArea(TMemo *memo, const QString &text) : Edit_(memo->parentWidget())
    {
        Edit_.setGeometry(memo->geometry());
        Edit_.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        Edit_.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        Edit_.setTabChangesFocus(true);
        Edit_.setPlainText(text);
        Edit_.show();
    }
    QPlainTextEdit &Edit() { return Edit_; }
    QAccessibleTextInterface *Text() { return QAccessible::queryAccessibleInterface(&Edit_)->textInterface(); }

private:
    QPlainTextEdit Edit_;
};

}  // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

private:
    void AddSite(const QString &text)
    {
        TypeText(Form1->Edit1, text);
        QTest::mouseClick(Form1->SpeedButton1, Qt::LeftButton);
    }

private slots:
    void init() { QVERIFY(StartWindows()); }
    void cleanup() { Application::DestroyForms(); }

    void windowsArePresentedAsWindowsWithoutTheirBevels_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("children");
        const auto button = [](const char *caption) { return Entry(QAccessible::Button, caption); };
        QTest::newRow("main") << "Form1"
                              << "Quorvane"
                              << QStringList{button("Add"),
                                             button("Delete"),
                                             button("Clear List"),
                                             button("Save List"),
                                             button("Load List"),
                                             button("Create"),
                                             Entry(QAccessible::List, "Sites"),
                                             Entry(QAccessible::EditableText, "Site address")};
        QTest::newRow("source code") << "Form2"
                                     << "Source Code"
                                     << QStringList{Entry(QAccessible::EditableText, "Head script"),
                                                    Entry(QAccessible::EditableText, "Button and link")};
    }
    void windowsArePresentedAsWindowsWithoutTheirBevels()
    {
        QFETCH(QString, window);
        QFETCH(QString, caption);
        QFETCH(QStringList, children);
        QWidget *widget = window == QLatin1String("Form1") ? static_cast<QWidget *>(Form1) : Form2;
        QAccessibleInterface *iface = Of(widget);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::Window);
        QCOMPARE(iface->text(QAccessible::Name), caption);
        QCOMPARE(Children(iface), children);
        for (int i = 0; i < iface->childCount(); ++i) {
            QCOMPARE(iface->indexOfChild(iface->child(i)), i);
            QCOMPARE(iface->child(i)->parent(), iface);
        }
        for (TBevel *bevel : widget->findChildren<TBevel *>())
            QCOMPARE(iface->indexOfChild(Of(bevel)), -1);
    }

    void listRowsAreItsChildrenNamedAsShown()
    {
        AddSite(QStringLiteral("http://a.example/"));
        AddSite(QStringLiteral("http://caf\u00e9.example/"));
        AddSite(QStringLiteral(" "));
        QAccessibleInterface *list = Of(Form1->ListBox1);
        QCOMPARE(list->childCount(), 3);
        QCOMPARE(Children(list), (QStringList{Entry(QAccessible::ListItem, "http://a.example/"),
                                              Entry(QAccessible::ListItem, "http://caf\xc3\xa9.example/"),
                                              Entry(QAccessible::ListItem, " ")}));
        QAccessibleInterface *row = list->child(1);
        QCOMPARE(list->indexOfChild(row), 1);
        QCOMPARE(row->parent(), list);
        QVERIFY(row->tableCellInterface());
        QCOMPARE(row->tableCellInterface()->rowIndex(), 1);
        QCOMPARE(row->tableCellInterface()->table(), list);
        // Its rectangle is where the row is drawn on the screen.
        const QRect drawn = Form1->ListBox1->visualRect(Form1->ListBox1->model()->index(1, 0));
        QCOMPARE(row->rect(), QRect(Form1->ListBox1->viewport()->mapToGlobal(drawn.topLeft()), drawn.size()));
        QCOMPARE(list->childAt(row->rect().center().x(), row->rect().center().y()), row);
        QVERIFY(!list->child(3));
    }

    void rowSelectedByClickIsSelectedForTheReader()
    {
        AddSite(QStringLiteral("a"));
        AddSite(QStringLiteral("b"));
        ClickRow(Form1->ListBox1, 1);
        QAccessibleInterface *list = Of(Form1->ListBox1);
        QVERIFY(list->child(1)->state().selected);
        QVERIFY(!list->child(0)->state().selected);
        QCOMPARE(list->tableInterface()->selectedRows(), QList<int>{1});
        QCOMPARE(list->tableInterface()->selectedCellCount(), 1);
    }

    // A screen reader selects through the table interface; the program's
    // selection follows, so Delete removes that row.
    void rowSelectedThroughTheTableIsTheOneDeleted()
    {
        AddSite(QStringLiteral("a"));
        AddSite(QStringLiteral("b"));
        AddSite(QStringLiteral("c"));
        QAccessibleTableInterface *table = Of(Form1->ListBox1)->tableInterface();
        QVERIFY(table);
        QVERIFY(table->selectRow(1));
        QCOMPARE(Form1->Sites().SelectedIndex(), 1);
        QVERIFY(table->isRowSelected(1));
        QVERIFY(table->unselectRow(1));
        QCOMPARE(Form1->Sites().SelectedIndex(), -1);
        QVERIFY(!table->selectRow(3));
        QVERIFY(table->selectRow(0));
        QTest::mouseClick(Form1->SpeedButton2, Qt::LeftButton);
        QCOMPARE(Rows(Form1->ListBox1), (QStringList{"b", "c"}));
        QCOMPARE(table->selectedRows(), QList<int>{});
    }

    // Rows are made only when asked for, so a million sites cost a handful.
    void aMillionRowsMakeOnlyTheRowsAskedFor()
    {
        testutil::TempDir dir;
        {
            std::ofstream out(dir / "million", std::ios::binary);
            for (int i = 0; i < 1000000; ++i)
                out << "http://site" << i << ".example/\r\n";
        }
        QCOMPARE(RunFileCommand(Form1->SpeedButton5, QString::fromStdString(dir / "million")), QString());
        QAccessibleInterface *list = Of(Form1->ListBox1);
        const long long before = HeapInUse();
        QCOMPARE(list->childCount(), 1000000);
        QCOMPARE(list->tableInterface()->rowCount(), 1000000);
        QCOMPARE(list->child(765432)->text(QAccessible::Name), QStringLiteral("http://site765432.example/"));
        QCOMPARE(list->child(765432), list->tableInterface()->cellAt(765432, 0));
        // A row object for each of a million rows would take tens of
        // megabytes; the two asked for take a few hundred bytes.
        QVERIFY2(HeapInUse() - before < 64 * 1024, qPrintable(QString::number(HeapInUse() - before)));
    }

    // A text area is editable text whose text, caret, lines and selection a
    // screen reader reads through Qt's text interface and changes through
    // the editable text interface (the events it hears are checked through
    // AT-SPI, tests/a11y).
    void sourceAreasAreReadAndWrittenAsText()
    {
        AddSite(QStringLiteral("http://a.example/"));
        AddSite(QStringLiteral("http://b.example/"));
        QTest::mouseClick(Form1->SpeedButton6, Qt::LeftButton);
        TMemo *memo = Form2->Memo1;
        QAccessibleInterface *area = Of(memo);
        QCOMPARE(area->role(), QAccessible::EditableText);
        QCOMPARE(area->text(QAccessible::Name), QStringLiteral("Head script"));
        QVERIFY(area->state().editable);
        QVERIFY(area->state().multiLine);
        QAccessibleTextInterface *text = area->textInterface();
        QAccessibleEditableTextInterface *editable = area->editableTextInterface();
        QVERIFY(text && editable);
        const QString all = memo->toPlainText();
        QCOMPARE(text->characterCount(), all.size());
        QCOMPARE(text->text(0, text->characterCount()), all);

        // The caret's line, as a reader says it when the caret arrives: the
        // row on screen, without its break (as Qt's text areas give it).
        const QString second = QStringLiteral("brindells[1]=\"http://b.example/\"");
        const int line = static_cast<int>(all.indexOf(second));
        memo->setFocus();
        memo->SetSelection(line + 3, line + 3);
        QCOMPARE(text->cursorPosition(), line + 3);
        int start = 0;
        int end = 0;
        QCOMPARE(text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end), second);
        QCOMPARE(start, line);
        QCOMPARE(end, line + second.size());
        QCOMPARE(text->textBeforeOffset(line + 3, QAccessible::LineBoundary, &start, &end),
                 QStringLiteral("brindells[0]=\"http://a.example/\""));
        QCOMPARE(text->textAtOffset(line + 3, QAccessible::WordBoundary, &start, &end), QStringLiteral("brindells"));
        QCOMPARE(start, line);
        QCOMPARE(text->textAtOffset(line + 3, QAccessible::CharBoundary, &start, &end), QStringLiteral("n"));
        QCOMPARE(start, line + 3);

        // Where a character is drawn, and which character is at a point.
        const QRect rect = text->characterRect(line + 3);
        QVERIFY(rect.isValid());
        QVERIFY(QRect(memo->mapToGlobal(QPoint(0, 0)), memo->size()).contains(rect));
        QCOMPARE(text->offsetAtPoint(rect.center()), line + 3);

        // Selecting and keys.
        text->setSelection(0, line, line + 9);
        QCOMPARE(memo->SelectedText(), QStringLiteral("brindells"));
        int from = 0;
        int to = 0;
        text->selection(0, &from, &to);
        QCOMPARE(std::make_pair(from, to), std::make_pair(line, line + 9));
        QTest::keyClick(memo, Qt::Key_Down);
        QCOMPARE(text->selectionCount(), 0);

        // Writing.
        editable->insertText(line, QStringLiteral("x"));
        QCOMPARE(memo->toPlainText().mid(line, 2), QStringLiteral("xb"));
        editable->deleteText(line, line + 1);
        QCOMPARE(memo->toPlainText(), all);
        editable->replaceText(line, line + 9, QStringLiteral("z"));
        QCOMPARE(memo->toPlainText().mid(line, 3), QStringLiteral("z[1"));
    }

    // What a screen reader reads of a text area, unit by unit, is what Qt's
    // own text area (set as the area is) answers for the same text, at every
    // offset, for every boundary: the character, word, sentence, row on
    // screen (LineBoundary), line (ParagraphBoundary) and the whole text at
    // an offset, the one before it and the one after it; and the text's
    // attributes with the run they hold for.
    //
    // Where ours differs, and why:
    // - Nothing lies before the first unit. Qt's area moves its cursor to -1,
    //   which it cannot, and answers the unit at its caret.
    // - After a unit comes the next one. Qt's area answers the unit at the
    //   unit's end, which is the same unit again wherever that end is still
    //   in it: each row that broke at a space and each line's last row, each
    //   line, a word followed by a space, a line's last sentence. A reader
    //   going forward by textAfterOffset would never get on. Ours gives the
    //   first unit past it, as Qt's area itself does where it moves on.
    // - No boundary: nothing before or after the whole text (Qt's area gives
    //   the whole text again).
    // - U+2029 is read as itself: the area keeps every character as it is,
    //   where Qt's area holds it as a line break and reads "\n". The offsets
    //   are the same.
    // - The font's size is in points at the screen's resolution: 8pt for the
    //   window's 11 pixels. Qt's area says "-1pt" for a font sized in pixels.
    // (Offsets outside the text: textUnitsOutsideTheText.)
    void textUnitsAreQtAreasOwn_data()
    {
        QTest::addColumn<QString>("text");
        QString words;
        for (int i = 0; i < 120; ++i)
            words += QStringLiteral("word%1 ").arg(i);
        QTest::newRow("empty") << QString();
        QTest::newRow("empty lines") << QStringLiteral("a\n\nb");
        QTest::newRow("the script") << ExpectedScript(
            {QStringLiteral("http://a.example/"), QStringLiteral("http://b.example/?q=1&r=<2>")});
        QTest::newRow("lines starting with < } /") << QStringLiteral("<p>\n}\n/x\n  <a> }y\n//-->\n");
        QTest::newRow("separators") << QStringLiteral(
            "a.b,c?d!e@f#g$h:i;j-k<l>m[n]o(p)q{r}s=t/u+v%w&x^y*z'a\"b`c~d|e\\f_g\n..a..\n");
        QTest::newRow("spaces") << QStringLiteral("  two  spaces\tand\ttabs\u00a0nbsp \u3000wide  \n   \n\t");
        QTest::newRow("sentences") << QStringLiteral("One. Two? Three! Four\u2026 five.  Six\nSeven.");
        QTest::newRow("right to left") << QStringLiteral(
            "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd abc\n"
            "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 123.\n"
            "abc \u05e9\u05dc\u05d5\u05dd");
        QTest::newRow("CJK") << QStringLiteral("\u4e2d\u6587\u6587\u672c\uff0c\u6ca1\u6709\u7a7a\u683c\u3002"
                                               "\u65e5\u672c\u8a9e\u306e\u6587\u7ae0\u3067\u3059\u3002\n"
                                               "\ud55c\uad6d\uc5b4 \ubb38\uc7a5");
        QTest::newRow("combining marks and emoji")
            << QStringLiteral("e\u0301te\u0301 cafe\u0301\n\u0430\u0301\u0431 "
                              "\U0001F469\u200D\U0001F4BB ok \U0001F1E9\U0001F1EA!");
        QTest::newRow("U+2028 and U+2029") << QStringLiteral("a\u2028b c\u2029d\u2028\ne\u2028");
        QTest::newRow("wrapped words") << words + QStringLiteral("\nshort\n") + words.trimmed();
        QTest::newRow("wrapped without spaces") << QStringLiteral("brindells[0]=\"http://") + QString(400, u'x') +
                                                       QStringLiteral("/\"\n") + QString(300, u'.');
        QTest::newRow("wrapped at many spaces")
            << QStringLiteral("a") + QString(300, u' ') + QStringLiteral("b ") + words.left(400) + QString(50, u' ');
        QTest::newRow("ends with a break") << QStringLiteral("end.\n");
        QTest::newRow("a break alone") << QStringLiteral("\n");
        QTest::newRow("a space alone") << QStringLiteral(" ");
    }
    void textUnitsAreQtAreasOwn()
    {
        QFETCH(QString, text);
        TMemo *memo = Form2->Memo1;
        memo->SetText(text);
        Form2->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form2));
        TQtArea qt(memo, text);
        QAccessibleTextInterface *ours = Of(memo)->textInterface();
        QAccessibleTextInterface *theirs = qt.Text();
        const int count = static_cast<int>(text.size());
        QCOMPARE(ours->characterCount(), count);
        QCOMPARE(theirs->characterCount(), count);

        // Ours, as Qt's area reads it: U+2029 as a line break.
        const auto read = [](TAnswer answer) {
            answer.Text.replace(QChar::ParagraphSeparator, u'\n');
            return answer;
        };
        // Qt's area's first unit past a unit: its answer at the first offset
        // from the unit's end that gives another.
        const auto nextInQts = [&](const TAnswer &unit, QAccessible::TextBoundaryType type) {
            for (int offset = unit.End; offset <= count; ++offset) {
                const TAnswer next = Ask(theirs, TAsk::At, offset, type);
                if (next != unit)
                    return next;
            }
            return TAnswer{};
        };
        QStringList differences;
        const auto compare = [&](const char *what, int offset, const char *type, const TAnswer &got,
                                 const TAnswer &expected) {
            if (read(got) != expected && differences.size() < 12) {
                differences << QStringLiteral("%1 %2 at %3: ours %4, expected %5")
                                   .arg(QLatin1String(what), QLatin1String(type))
                                   .arg(offset)
                                   .arg(Shown(got), Shown(expected));
            }
        };
        for (const auto &[type, name] : kBoundaries) {
            for (int offset = 0; offset <= count; ++offset) {
                const TAnswer at = Ask(theirs, TAsk::At, offset, type);
                compare("at", offset, name, Ask(ours, TAsk::At, offset, type), at);
                const bool whole = type == QAccessible::NoBoundary;
                const TAnswer before = whole || at.Start == 0 ? TAnswer{} : Ask(theirs, TAsk::Before, offset, type);
                compare("before", offset, name, Ask(ours, TAsk::Before, offset, type), before);
                const TAnswer after = whole ? TAnswer{} : nextInQts(at, type);
                compare("after", offset, name, Ask(ours, TAsk::After, offset, type), after);
            }
        }
        for (int offset = 0; offset <= count; ++offset) {
            TAnswer expected;
            expected.Text = theirs->attributes(offset, &expected.Start, &expected.End);
            expected.Text.replace(QStringLiteral("font-size:-1pt"), QStringLiteral("font-size:8pt"));
            TAnswer got;
            got.Text = ours->attributes(offset, &got.Start, &got.End);
            compare("attributes", offset, "", got, expected);
        }
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u'\n')));
    }

    // Offsets as IAccessible2 marks them: -2 is the caret, -1 the text's
    // end; any other outside the text has nothing (Qt's area answers these
    // from its caret, with a warning).
    void textUnitsOutsideTheText()
    {
        TMemo *memo = Form2->Memo1;
        memo->SetText(QStringLiteral("one two\nthree"));
        memo->SetSelection(5, 5);
        QAccessibleTextInterface *text = Of(memo)->textInterface();
        QCOMPARE(Ask(text, TAsk::At, -2, QAccessible::WordBoundary), (TAnswer{QStringLiteral("two"), 4, 7}));
        QCOMPARE(Ask(text, TAsk::At, -1, QAccessible::LineBoundary), (TAnswer{QStringLiteral("three"), 8, 13}));
        QCOMPARE(Ask(text, TAsk::Before, -1, QAccessible::LineBoundary), (TAnswer{QStringLiteral("one two"), 0, 7}));
        for (const int offset : {-3, 14, 1000}) {
            for (const TAsk ask : {TAsk::At, TAsk::Before, TAsk::After}) {
                for (const auto &[type, name] : kBoundaries)
                    QCOMPARE(Ask(text, ask, offset, type), TAnswer{});
            }
            int start = 0;
            int end = 0;
            QCOMPARE(text->attributes(offset, &start, &end), QString());
            QCOMPARE(std::make_pair(start, end), std::make_pair(-1, -1));
        }
        int start = 0;
        int end = 0;
        QVERIFY(text->attributes(-1, &start, &end).contains(QStringLiteral("font-family:")));
        QCOMPARE(std::make_pair(start, end), std::make_pair(8, 13));
    }

    // A screen reader reads the row at the caret each time the caret moves:
    // Down moves it a row at a time through a wrapped line, and each read is
    // that row alone, as in Qt's own area pressed the same.
    void downReadsOneRowAtATime()
    {
        QString words;
        for (int i = 0; i < 80; ++i)
            words += QStringLiteral("word%1 ").arg(i);
        const QString text = QStringLiteral("<script>\n") + words + QStringLiteral("\n</script>\n");
        TMemo *memo = Form2->Memo1;
        memo->SetText(text);
        Form2->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form2));
        TQtArea qt(memo, text);
        QAccessibleTextInterface *ours = Of(memo)->textInterface();
        QAccessibleTextInterface *theirs = qt.Text();
        QApplication::setActiveWindow(Form2);
        QStringList rows;
        for (int down = 0; down < 8; ++down) {
            const TAnswer row = Ask(ours, TAsk::At, ours->cursorPosition(), QAccessible::LineBoundary);
            QCOMPARE(row, Ask(theirs, TAsk::At, theirs->cursorPosition(), QAccessible::LineBoundary));
            rows << row.Text;
            memo->setFocus();
            QTest::keyClick(memo, Qt::Key_Down);
            qt.Edit().setFocus();
            QTest::keyClick(&qt.Edit(), Qt::Key_Down);
            QCOMPARE(ours->cursorPosition(), theirs->cursorPosition());
        }
        // The long line came as rows, each shorter than the line, which
        // they make up together (with the spaces they broke at).
        const QStringList wrapped = rows.mid(1, rows.indexOf(QStringLiteral("</script>")) - 1);
        QVERIFY2(wrapped.size() >= 3, qPrintable(rows.join(u'|')));
        QCOMPARE(wrapped.join(u' '), words);
    }

    // Press through accessibility returns at once, also when the command
    // opens a modal dialog; the command runs from the event loop.
    void pressThroughAccessibilityReturnsBeforeTheCommandsDialog()
    {
        QAccessibleInterface *create = Of(Form1->SpeedButton6);
        QVERIFY(create->actionInterface());
        QCOMPARE(create->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        ShownBox shown;
        bool modalAtReturn = true;
        WithModal(
            [&] {
                create->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
                modalAtReturn = QApplication::activeModalWidget() != nullptr;
                QTest::qWait(100);
            },
            ReadAndClose(shown));
        QVERIFY(!modalAtReturn);
        QCOMPARE(shown.text, QStringLiteral("You must have a site in the list first"));

        AddSite(QStringLiteral("a"));
        Of(Form1->SpeedButton2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(Rows(Form1->ListBox1), QStringList{"a"});  // not yet
        QTRY_VERIFY(Form1->Edit1->text().isEmpty());
        Of(Form1->SpeedButton3)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(Rows(Form1->ListBox1), QStringList{});
    }
};

QTEST_MAIN(AccessibilityTest)
#include "AccessibilityTest.moc"
