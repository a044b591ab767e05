#include "ui/Accessibility.h"
#include "TestUtil.h"
#include "UiTestUtil.h"
#include "ui/Controls.h"
#include "ui/Memo.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QAccessible>

#include <QTest>

#include <fstream>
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
        const int before = ListBoxRowsAlive();
        QCOMPARE(list->childCount(), 1000000);
        QCOMPARE(list->tableInterface()->rowCount(), 1000000);
        QCOMPARE(list->child(765432)->text(QAccessible::Name), QStringLiteral("http://site765432.example/"));
        QCOMPARE(list->child(765432), list->tableInterface()->cellAt(765432, 0));
        QVERIFY(ListBoxRowsAlive() - before <= 2);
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

        // The caret's line, as a reader says it when the caret arrives.
        const QString second = QStringLiteral("brindells[1]=\"http://b.example/\"\n");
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
                 QStringLiteral("brindells[0]=\"http://a.example/\"\n"));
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
