// The source code window's text areas as a user works in them: keys,
// editing, undo, the clipboard, the context menu, input methods, the mouse,
// wrapping, and moving through a million lines.

#include "UiTestUtil.h"
#include "ui/Application.h"
#include "ui/Unit2.h"

#include <QAccessible>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>

#include <functional>

using namespace uitest;

namespace {

// Presses each key of keys in turn: a key sequence ("Ctrl+Z", "Return"),
// or text to type after a quote ("'abc").
void Press(QWidget *widget, const QStringList &keys)
{
    for (const QString &key : keys) {
        if (key.startsWith(u'\''))
            TypeText(widget, key.mid(1));
        else
            QTest::keySequence(widget, QKeySequence(key));
    }
}

// An area as the steps of the key table work it: the widget that takes the
// keys, the one that takes the mouse, and where a character is drawn there.
struct TArea {
    QWidget *Keys;
    QWidget *Mouse;
    std::function<QPoint(int)> At;  // inside the character at an offset, in Mouse's coordinates
};

// Does each step in turn: the keys as Press does them, and the mouse:
// "click N", "shift-click N", "double-click N", "triple-click N" and
// "right-click N" at the character at offset N, "click-at X,Y" at a point
// of the area, "wheel D" (or "wheel D xK", K times) turning by D.
void Work(const TArea &area, const QStringList &steps)
{
    for (const QString &step : steps) {
        const QStringList words = step.split(u' ');
        const QString verb = words.value(0);
        const auto point = [&] {
            if (verb == QLatin1String("click-at")) {
                const QStringList xy = words.value(1).split(u',');
                return area.Mouse->mapFrom(area.Keys, QPoint(xy.value(0).toInt(), xy.value(1).toInt()));
            }
            return area.At(words.value(1).toInt());
        };
        if (verb == QLatin1String("click") || verb == QLatin1String("click-at")) {
            QTest::mouseClick(area.Mouse, Qt::LeftButton, {}, point());
        } else if (verb == QLatin1String("shift-click")) {
            QTest::mouseClick(area.Mouse, Qt::LeftButton, Qt::ShiftModifier, point());
        } else if (verb == QLatin1String("right-click")) {
            QTest::mouseClick(area.Mouse, Qt::RightButton, {}, point());
        } else if (verb == QLatin1String("double-click") || verb == QLatin1String("triple-click")) {
            QTest::mouseClick(area.Mouse, Qt::LeftButton, {}, point());
            QTest::mouseDClick(area.Mouse, Qt::LeftButton, {}, point());
            if (verb == QLatin1String("triple-click"))
                QTest::mouseClick(area.Mouse, Qt::LeftButton, {}, point());
        } else if (verb == QLatin1String("wheel")) {
            const int times = words.value(2).startsWith(u'x') ? words.value(2).mid(1).toInt() : 1;
            for (int i = 0; i < times; ++i) {
                const QPointF at(20, 20);
                QWheelEvent wheel(at, area.Mouse->mapToGlobal(at), {}, QPoint(0, words.value(1).toInt()), Qt::NoButton,
                                  {}, Qt::NoScrollPhase, false);
                QApplication::sendEvent(area.Mouse, &wheel);
            }
        } else {
            Press(area.Keys, {step});
        }
    }
}

QString Portable(QKeySequence::StandardKey key)
{
    return QKeySequence(key).toString(QKeySequence::PortableText);
}

// The menu as (name, text, enabled) lines, separators as "-".
QStringList Entries(QMenu *menu)
{
    QStringList entries;
    for (const QAction *action : menu->actions()) {
        entries
            << (action->isSeparator()
                    ? QStringLiteral("-")
                    : QStringLiteral("%1|%2|%3").arg(action->objectName(), action->text()).arg(action->isEnabled()));
    }
    return entries;
}

// A million short lines.
QString MillionLines()
{
    QString text;
    text.reserve(13'000'000);
    for (int i = 0; i < 1'000'000; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    return text;
}

}  // namespace

class MemoTest : public QObject {
    Q_OBJECT

    TMemo *Memo() const { return Form2->Memo1; }

    // The area holding text, shown and focused, the caret at the start.
    void Show(const QString &text)
    {
        Memo()->SetText(text);
        Form2->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form2));
        QApplication::setActiveWindow(Form2);
        Memo()->setFocus();
    }

    // What an input method asks of the area, as it asks it.
    QVariant Query(Qt::InputMethodQuery query) const
    {
        QInputMethodQueryEvent event(query);
        QApplication::sendEvent(Memo(), &event);
        return event.value(query);
    }

    // Whether the character at offset is drawn inside the area (its row
    // may stand a part of a pixel beyond an edge, as rows do in Qt's areas).
    bool Shown(qsizetype offset) const
    {
        const QRect rect = Memo()->CharacterRect(offset);
        return !rect.isEmpty() && Memo()->contentsRect().adjusted(0, -1, 0, 1).contains(rect);
    }

private slots:
    void init() { QVERIFY(StartWindows()); }
    void cleanup() { Application::DestroyForms(); }

    void keysEditAndMove_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("position");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("selected");
        // The row of the table of differences still to be built where our
        // area does not yet do what Qt's does (an expected failure), or "".
        QTest::addColumn<QString>("notYetAlike");
        const QString undo = Portable(QKeySequence::Undo);
        const QString redo = Portable(QKeySequence::Redo);
        QTest::newRow("typing at the caret") << "ab\n"
                                             << 1 << 1 << QStringList{"'x\u00e9"} << "ax\u00e9b\n"
                                             << 3 << "" << QString();
        QTest::newRow("Enter breaks the line with a line feed")
            << "ab" << 1 << 1 << QStringList{"Return"} << "a\nb" << 2 << "" << QString();
        QTest::newRow("Backspace joins two lines")
            << "a\nb" << 2 << 2 << QStringList{"Backspace"} << "ab" << 1 << "" << QString();
        QTest::newRow("Delete joins two lines")
            << "a\nb" << 1 << 1 << QStringList{"Delete"} << "ab" << 1 << "" << QString();
        QTest::newRow("Backspace takes a whole character outside the BMP")
            << "a\U0001F600b" << 3 << 3 << QStringList{"Backspace"} << "ab" << 1 << "" << QString();
        QTest::newRow("typing replaces the selection")
            << "hello world" << 0 << 5 << QStringList{"'bye"} << "bye world" << 3 << "" << QString();
        QTest::newRow("Ctrl+Backspace deletes the word before")
            << "one two" << 7 << 7 << QStringList{"Ctrl+Backspace"} << "one " << 4 << "" << QString();
        QTest::newRow("Right ends a selection at its end")
            << "abc" << 0 << 2 << QStringList{"Left", "Right"} << "abc" << 1 << "" << QString();
        QTest::newRow("Shift+Left selects")
            << "abc" << 3 << 3 << QStringList{"Shift+Left", "Shift+Left"} << "abc" << 1 << "bc" << QString();
        QTest::newRow("Shift+Down selects to the next line")
            << "abc\nabc" << 1 << 1 << QStringList{"Shift+Down"} << "abc\nabc" << 5 << "bc\na" << QString();
        QTest::newRow("End and Home stay in the line")
            << "abc\ndef" << 5 << 5 << QStringList{"End"} << "abc\ndef" << 7 << "" << QString();
        QTest::newRow("Home") << "abc\ndef" << 6 << 6 << QStringList{"Home"} << "abc\ndef" << 4 << "" << QString();
        QTest::newRow("Ctrl+End") << "abc\ndef" << 1 << 1 << QStringList{"Ctrl+End"} << "abc\ndef" << 7 << ""
                                  << QString();
        QTest::newRow("Ctrl+Home") << "abc\ndef" << 6 << 6 << QStringList{"Ctrl+Home"} << "abc\ndef" << 0 << ""
                                   << QString();
        QTest::newRow("Down keeps the column across a short line")
            << "abc\nd\nabc" << 2 << 2 << QStringList{"Down", "Down"} << "abc\nd\nabc" << 8 << "" << QString();
        QTest::newRow("Up on the first line stays")
            << "abc\ndef" << 2 << 2 << QStringList{"Up"} << "abc\ndef" << 2 << "" << QString();
        QTest::newRow("Page Down on one page keeps the column")
            << "abc\ndef" << 1 << 1 << QStringList{"PgDown"} << "abc\ndef" << 5 << "" << QString();
        QTest::newRow("Page Up on one page keeps the column")
            << "abc\ndef" << 5 << 5 << QStringList{"PgUp"} << "abc\ndef" << 1 << "" << QString();
        QTest::newRow("Ctrl+A selects everything") << "a\u2029b\n"
                                                   << 1 << 1 << QStringList{"Ctrl+A"} << "a\u2029b\n"
                                                   << 4 << "a\u2029b\n"
                                                   << QString();
        QTest::newRow("Tab is no text") << "ab" << 1 << 1 << QStringList{"Tab"} << "ab" << 1 << "" << QString();
        QTest::newRow("undo takes back the last edit")
            << "" << 0 << 0 << QStringList{"'abc", "Return", "'d", undo} << "abc\n"
            << 4 << "" << QString();
        QTest::newRow("characters typed one after another are undone together")
            << "" << 0 << 0 << QStringList{"'abc", "Return", "'d", undo, undo, undo} << "" << 0 << "" << QString();
        QTest::newRow("redo gives back what undo took")
            << "" << 0 << 0 << QStringList{"'abc", "Return", "'d", undo, undo, undo, redo} << "abc" << 3 << ""
            << QString();
        QTest::newRow("undo brings back the text the typing replaced, the caret after it")
            << "hello world" << 0 << 5 << QStringList{"'bye", undo} << "hello world" << 5 << "" << QString();
        QTest::newRow("cut and undo") << "abc" << 0 << 2 << QStringList{Portable(QKeySequence::Cut)} << "c" << 0 << ""
                                      << QString();
        QTest::newRow("cut, paste twice")
            << "abc" << 0 << 2
            << QStringList{Portable(QKeySequence::Cut), Portable(QKeySequence::Paste), Portable(QKeySequence::Paste)}
            << "ababc" << 4 << "" << QString();
        QTest::newRow("Ctrl+Return and Alt+Return put nothing in")
            << "ab" << 1 << 1 << QStringList{"Ctrl+Return", "Alt+Return"} << "ab" << 1 << ""
            << "";
        // The ends of the text.
        QTest::newRow("Right at the end stays") << "ab" << 2 << 2 << QStringList{"Right"} << "ab" << 2 << ""
                                                << "";
        QTest::newRow("Left at the start stays") << "ab" << 0 << 0 << QStringList{"Left"} << "ab" << 0 << ""
                                                 << "";
        QTest::newRow("Ctrl+Right at the end stays") << "ab" << 2 << 2 << QStringList{"Ctrl+Right"} << "ab" << 2 << ""
                                                     << "";
        QTest::newRow("Backspace at the start changes nothing")
            << "ab" << 0 << 0 << QStringList{"Backspace"} << "ab" << 0 << ""
            << "";
        QTest::newRow("Delete at the end changes nothing") << "ab" << 2 << 2 << QStringList{"Delete"} << "ab" << 2 << ""
                                                           << "";
        QTest::newRow("Down on the last row keeps the caret and the selection")
            << "ab\ncd" << 0 << 4 << QStringList{"Down"} << "ab\ncd" << 4 << "ab\nc"
            << "";
        QTest::newRow("Shift+Down on the last row selects to the end")
            << "ab\ncd" << 4 << 4 << QStringList{"Shift+Down"} << "ab\ncd" << 5 << "d"
            << "Shift+Down on the last row / Shift+Up on the first";
        QTest::newRow("Shift+Up on the first row selects to the start")
            << "ab\ncd" << 1 << 1 << QStringList{"Shift+Up"} << "ab\ncd" << 0 << "a"
            << "Shift+Down on the last row / Shift+Up on the first";
        // Undo takes back together what Qt's area takes back together.
        QTest::newRow("Backspace three times, then one undo restores all")
            << "abcdef" << 4 << 4 << QStringList{"Backspace", "Backspace", "Backspace", undo} << "abcdef" << 4 << ""
            << "";
        QTest::newRow("Delete twice and Backspace, then one undo restores all")
            << "abcdef" << 2 << 2 << QStringList{"Delete", "Delete", "Backspace", undo} << "abcdef" << 4 << ""
            << "";
        QTest::newRow("typing goes on after the caret went away and came back")
            << "abcdef" << 2 << 2 << QStringList{"'x", "Right", "Left", "'y", undo} << "abcdef" << 2 << ""
            << "";
        // Right-to-left lines.
        QTest::newRow("Left in a right-to-left line moves the way it points")
            << "\u05e9\u05dc\u05d5\u05dd" << 0 << 0 << QStringList{"Left"} << "\u05e9\u05dc\u05d5\u05dd" << 1 << ""
            << "arrows in a right-to-left line";
        QTest::newRow("Right in a right-to-left line moves the way it points")
            << "\u05e9\u05dc\u05d5\u05dd" << 2 << 2 << QStringList{"Right"} << "\u05e9\u05dc\u05d5\u05dd" << 1 << ""
            << "arrows in a right-to-left line";
        // The mouse and the wheel.
        QTest::newRow("a click places the caret")
            << "hello world" << 0 << 0 << QStringList{"click 3"} << "hello world" << 3 << ""
            << "";
        QTest::newRow("Shift+click extends the selection")
            << "hello world" << 0 << 0 << QStringList{"click 3", "shift-click 8"} << "hello world" << 8 << "lo wo"
            << "";
        QTest::newRow("a double click selects the word")
            << "hello world" << 0 << 0 << QStringList{"double-click 7"} << "hello world" << 11 << "world"
            << "";
        QTest::newRow("a triple click selects the line")
            << "hello world\nsecond" << 0 << 0 << QStringList{"triple-click 3"} << "hello world\nsecond" << 12
            << "hello world\n"
            << "triple-click";
        QTest::newRow("a right click outside the selection keeps it")
            << "hello world" << 0 << 5 << QStringList{"right-click 8"} << "hello world" << 5 << "hello"
            << "right-click outside the selection";
        QString lines;
        for (int i = 0; i < 60; ++i)
            lines += QStringLiteral("line %1\n").arg(i, 2, 10, QLatin1Char('0'));
        QTest::newRow("a notch of the wheel moves three rows")
            << lines << 0 << 0 << QStringList{"wheel -120", "click-at 2,6"} << lines << 24 << ""
            << "";
        QTest::newRow("small wheel steps add up to rows")
            << lines << 0 << 0 << QStringList{"wheel -15 x8", "click-at 2,6"} << lines << 24 << ""
            << "wheel events of small deltas";
    }
    void keysEditAndMove()
    {
        QFETCH(QString, text);
        QFETCH(int, anchor);
        QFETCH(int, position);
        QFETCH(QStringList, keys);
        QFETCH(QString, expected);
        QFETCH(int, caret);
        QFETCH(QString, selected);
        QFETCH(QString, notYetAlike);
        const auto state = [](const QString &all, qsizetype at, const QString &chosen) {
            return QStringLiteral("%1 | caret %2 | selected %3").arg(all).arg(at).arg(chosen);
        };

        // Qt's own text area, in the same place with the same font, does what
        // the row expects (its document holds U+2029 as a line break, so it
        // is left out where the text has one).
        if (!text.contains(QChar::ParagraphSeparator)) {
            Show(text);
            QPlainTextEdit plain(Form2);
            plain.setGeometry(Memo()->geometry());
            plain.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            plain.setTabChangesFocus(true);
            plain.setPlainText(text);
            QTextCursor cursor = plain.textCursor();
            cursor.setPosition(anchor);
            cursor.setPosition(position, QTextCursor::KeepAnchor);
            plain.setTextCursor(cursor);
            plain.show();
            plain.setFocus();
            Work({&plain, plain.viewport(),
                  [&](int offset) {
                      QTextCursor at(plain.document());
                      at.setPosition(offset);
                      return plain.cursorRect(at).center() + QPoint(1, 0);
                  }},
                 keys);
            QCOMPARE(state(plain.toPlainText(), plain.textCursor().position(), plain.textCursor().selectedText()),
                     state(expected, caret, QString(selected).replace(u'\n', QChar::ParagraphSeparator)));
        }

        Show(text);
        Memo()->SetSelection(anchor, position);
        Work({Memo(), Memo(),
              [&](int offset) {
                  const QRect rect = Memo()->CharacterRect(offset);
                  return QPoint(rect.left() + 1, rect.center().y());
              }},
             keys);
        if (!notYetAlike.isEmpty())
            QEXPECT_FAIL("", qPrintable(QStringLiteral("not yet alike: ") + notYetAlike), Abort);
        QCOMPARE(state(Memo()->toPlainText(), Memo()->CursorPosition(), Memo()->SelectedText()),
                 state(expected, caret, selected));
        QCOMPARE(Memo()->LineCount(), expected.count(u'\n') + expected.count(QChar::ParagraphSeparator) + 1);
    }

    void tabMovesTheFocusToTheOtherArea()
    {
        Show(QStringLiteral("a"));
        QTest::keyClick(Form2->Memo1, Qt::Key_Tab);
        QVERIFY(Form2->Memo2->hasFocus());
        QTest::keyClick(Form2->Memo2, Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(Form2->Memo1->hasFocus());
        QCOMPARE(Form2->Memo1->toPlainText(), QStringLiteral("a"));
    }

    // What is pasted comes in with its line ends as the area's: a CR LF or a
    // lone CR becomes a line feed; a cut puts exactly the selection there.
    void cutAndPasteGoThroughTheClipboard()
    {
        Show(QStringLiteral("one two"));
        Memo()->SetSelection(0, 4);
        QTest::keySequence(Memo(), QKeySequence::Cut);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("one "));
        QGuiApplication::clipboard()->setText(QStringLiteral("a\r\nb\rc"));
        QTest::keySequence(Memo(), QKeySequence::Paste);
        QCOMPARE(Memo()->toPlainText(), QStringLiteral("a\nb\nctwo"));
    }

    // The context menu is Qt's own: the same entries, words, shortcuts and
    // enabled states as a QPlainTextEdit in the same state shows, so that
    // Qt's translations apply.
    void contextMenuIsQtsOwn_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("fresh") << QStringList{};
        QTest::newRow("edited, a selection") << QStringList{"'x", "Shift+Left"};
        QTest::newRow("undone") << QStringList{"'x", Portable(QKeySequence::Undo)};
    }
    void contextMenuIsQtsOwn()
    {
        QFETCH(QStringList, keys);
        QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
        Show(QStringLiteral("abc"));
        Press(Memo(), keys);
        QPlainTextEdit plain;
        plain.setPlainText(QStringLiteral("abc"));
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        Press(&plain, keys);
        QMenu *ours = Memo()->createStandardContextMenu();
        QMenu *qts = plain.createStandardContextMenu();
        QCOMPARE(Entries(ours), Entries(qts));
        delete ours;
        delete qts;

        // Its entries do what they say.
        const auto trigger = [&](const char *name) {
            QMenu *menu = Memo()->createStandardContextMenu();
            auto *action = menu->findChild<QAction *>(QLatin1String(name));
            QVERIFY(action && action->isEnabled());
            action->trigger();
            delete menu;
        };
        trigger("select-all");
        QCOMPARE(Memo()->SelectedText(), Memo()->toPlainText());
        trigger("edit-delete");
        QCOMPARE(Memo()->toPlainText(), QString());
        trigger("edit-paste");
        QCOMPARE(Memo()->toPlainText(), QStringLiteral("pasted"));
        trigger("edit-undo");
        QCOMPARE(Memo()->toPlainText(), QString());
    }

    // An input method's composing text is shown but not yet in the text; its
    // commit is inserted as typing is.
    void inputMethodComposesAndCommits()
    {
        Show(QStringLiteral("ab\ncd"));
        // An empty event (an input method's reset) leaves a selection be.
        Memo()->SetSelection(0, 1);
        QInputMethodEvent reset;
        QApplication::sendEvent(Memo(), &reset);
        QCOMPARE(Memo()->SelectedText(), QStringLiteral("a"));
        Memo()->SetSelection(1, 1);
        QInputMethodEvent composing(QStringLiteral("ni"), {{QInputMethodEvent::Cursor, 2, 1, {}}});
        QApplication::sendEvent(Memo(), &composing);
        QCOMPARE(Memo()->toPlainText(), QStringLiteral("ab\ncd"));
        QCOMPARE(Query(Qt::ImSurroundingText).toString(), QStringLiteral("ab"));
        QCOMPARE(Query(Qt::ImCursorPosition).toInt(), 1);
        QVERIFY(Query(Qt::ImEnabled).toBool());
        const QRect caret = Query(Qt::ImCursorRectangle).toRect();
        QVERIFY(Memo()->contentsRect().contains(caret.center()));

        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("\u4f60"));
        QApplication::sendEvent(Memo(), &commit);
        QCOMPARE(Memo()->toPlainText(), QStringLiteral("a\u4f60b\ncd"));
        QCOMPARE(Memo()->CursorPosition(), 2);

        // A commit may replace text before the caret (as a correction does).
        QInputMethodEvent correct;
        correct.setCommitString(QStringLiteral("x"), -2, 2);
        QApplication::sendEvent(Memo(), &correct);
        QCOMPARE(Memo()->toPlainText(), QStringLiteral("xb\ncd"));
    }

    void mouseSetsTheCaretAndSelects()
    {
        Show(QStringLiteral("hello world\nsecond line"));
        const auto at = [&](qsizetype offset) {
            const QRect rect = Memo()->CharacterRect(offset);
            return QPoint(rect.left() + 1, rect.center().y());
        };
        QTest::mouseClick(Memo(), Qt::LeftButton, {}, at(3));
        QCOMPARE(Memo()->CursorPosition(), 3);
        QTest::mouseClick(Memo(), Qt::LeftButton, Qt::ShiftModifier, at(8));
        QCOMPARE(Memo()->SelectedText(), QStringLiteral("lo wo"));
        QTest::mouseDClick(Memo(), Qt::LeftButton, {}, at(14));
        QCOMPARE(Memo()->SelectedText(), QStringLiteral("second"));
        QTest::mousePress(Memo(), Qt::LeftButton, {}, at(0));
        QTest::mouseMove(Memo(), at(3));
        QTest::mouseMove(Memo(), at(5));
        QTest::mouseRelease(Memo(), Qt::LeftButton, {}, at(5));
        QCOMPARE(Memo()->SelectedText(), QStringLiteral("hello"));
    }

    // On X11 selecting sets the primary selection; it keeps the selected
    // text when the area's text changes afterwards.
    void selectingSetsThePrimarySelection()
    {
        if (!QGuiApplication::clipboard()->supportsSelection())
            QSKIP("this platform has no primary selection");
        Show(QStringLiteral("one two\nthree"));
        QTest::keyClick(Memo(), Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("one two"));
        QTest::keyClick(Memo(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("one two\nthree"));
        QTest::keyClick(Memo(), Qt::Key_Right);
        TypeText(Memo(), QStringLiteral("!"));
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("one two\nthree"));
        QCOMPARE(QGuiApplication::clipboard()->mimeData(QClipboard::Selection)->formats(),
                 QStringList{QStringLiteral("text/plain")});
    }

    void middleClickPastesThePrimarySelection()
    {
        if (!QGuiApplication::clipboard()->supportsSelection())
            QSKIP("this platform has no primary selection");
        Show(QStringLiteral("abc"));
        QGuiApplication::clipboard()->setText(QStringLiteral("x"), QClipboard::Selection);
        const QRect rect = Memo()->CharacterRect(1);
        QTest::mouseClick(Memo(), Qt::MiddleButton, {}, QPoint(rect.left() + 1, rect.center().y()));
        QCOMPARE(Memo()->toPlainText(), QStringLiteral("axbc"));
    }

    // Text dragged in from elsewhere goes where it is dropped, its line
    // ends made the area's.
    void droppedTextGoesWhereItFalls()
    {
        Show(QStringLiteral("hello world"));
        const QRect rect = Memo()->CharacterRect(6);
        QMimeData data;
        data.setText(QStringLiteral("big\r\n"));
        const QPoint at(rect.left() + 1, rect.center().y());
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(Memo(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(Memo(), &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(Memo()->toPlainText(), QStringLiteral("hello big\nworld"));
        QCOMPARE(Memo()->CursorPosition(), 10);
        QCOMPARE(Memo()->SelectedText(), QString());
        QTest::keySequence(Memo(), QKeySequence::Undo);
        QCOMPARE(Memo()->toPlainText(), QStringLiteral("hello world"));
    }

    // Long lines wrap at the area's right edge; nothing is drawn beyond it.
    void longLinesWrapAtTheEdge()
    {
        QString line;
        for (int i = 0; i < 200; ++i)
            line += QStringLiteral("word%1 ").arg(i);
        const QString unbroken(3000, u'x');
        Show(line + u'\n' + unbroken);
        const QRect first = Memo()->CharacterRect(0);
        const QRect later = Memo()->CharacterRect(100);
        QVERIFY(later.top() > first.top());
        QTest::keyClick(Memo(), Qt::Key_Down);
        QTest::keyClick(Memo(), Qt::Key_End);
        const QRect end = Memo()->CharacterRect(Memo()->CursorPosition());
        QVERIFY(Memo()->contentsRect().contains(end));
        QTest::keyClick(Memo(), Qt::Key_End, Qt::ControlModifier);
        QVERIFY(Memo()->contentsRect().contains(Memo()->CharacterRect(Memo()->CursorPosition())));
        QVERIFY(Memo()->CursorPosition() == Memo()->toPlainText().size());

        // U+2028 breaks the row; U+2029 (as U+FDD0 and U+FDD1) the line.
        Show(QStringLiteral("a\u2028b\u2029c"));
        QVERIFY(Memo()->CharacterRect(2).top() > Memo()->CharacterRect(0).top());
        QVERIFY(Memo()->CharacterRect(4).top() > Memo()->CharacterRect(2).top());
        QCOMPARE(Memo()->LineCount(), 2);
    }

    // A selection that begins above the view (Shift+click after the wheel
    // took the start of a long line out of sight) replaced by a key or a
    // paste: the view follows the caret into the line as it now wraps.
    void replacingASelectionFromAboveTheView_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("inserted");
        QTest::newRow("Enter") << QStringList{"Return"} << "\n";
        QTest::newRow("keypad Enter") << QStringList{"Num+Enter"} << "\n";
        QTest::newRow("paste of two lines") << QStringList{Portable(QKeySequence::Paste)} << "one\ntwo";
    }
    void replacingASelectionFromAboveTheView()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, inserted);
        const QString longSite = QStringLiteral("https://example.com/") + QString(5000, u'l');
        QStringList sites{longSite};
        for (int i = 0; i < 29; ++i)
            sites << QStringLiteral("https://site%1.example/").arg(i);
        const QString text = ExpectedScript(sites);
        Show(text);
        QGuiApplication::clipboard()->setText(QStringLiteral("one\ntwo"));
        const qsizetype line = text.indexOf(longSite);
        const QRect first = Memo()->CharacterRect(line + 2);
        QTest::mouseClick(Memo(), Qt::LeftButton, {}, first.center());
        const qsizetype start = Memo()->CursorPosition();
        QVERIFY(start > line && start < line + 10);
        for (int notch = 0; notch < 4; ++notch) {
            QWheelEvent down(QPointF(20, 20), Memo()->mapToGlobal(QPointF(20, 20)), {}, QPoint(0, -120), Qt::NoButton,
                             {}, Qt::NoScrollPhase, false);
            QApplication::sendEvent(Memo(), &down);
        }
        QVERIFY(!Shown(start));
        QTest::mouseClick(Memo(), Qt::LeftButton, Qt::ShiftModifier, QPoint(100, Memo()->height() / 2));
        const qsizetype end = Memo()->CursorPosition();
        QVERIFY(end > start && end < line + longSite.size());
        Press(Memo(), keys);
        QCOMPARE(Memo()->toPlainText(), text.left(start) + inserted + text.mid(end));
        QCOMPARE(Memo()->CursorPosition(), start + inserted.size());
        QVERIFY(Shown(Memo()->CursorPosition()));
        QCOMPARE(Memo()->Check(), QString());
    }

    // An input method composing a long text, the accessible inserting before
    // it, then End: the caret stays in the text, and nothing is read past a
    // line's end.
    void endAfterAPreeditAndAnInsertStaysInTheText()
    {
        Show(QStringLiteral("abc"));
        QInputMethodEvent composing(QString(120, u'p'), {{QInputMethodEvent::Cursor, 0, 1, {}}});
        QApplication::sendEvent(Memo(), &composing);
        QAccessible::queryAccessibleInterface(Memo())->editableTextInterface()->insertText(
            0, QStringLiteral("0123456789"));
        QCOMPARE(Memo()->toPlainText(), QStringLiteral("0123456789abc"));
        QTest::keyClick(Memo(), Qt::Key_End);
        QVERIFY(Memo()->CursorPosition() >= 10 && Memo()->CursorPosition() <= 13);
        QCOMPARE(Memo()->Check(), QString());
    }

    void wheelScrollsTheViewNotTheCaret()
    {
        QString text;
        for (int i = 0; i < 100; ++i)
            text += QStringLiteral("line %1\n").arg(i);
        Show(text);
        QVERIFY(Shown(0));
        QWheelEvent down(QPointF(20, 20), Memo()->mapToGlobal(QPointF(20, 20)), {}, QPoint(0, -120), Qt::NoButton, {},
                         Qt::NoScrollPhase, false);
        QApplication::sendEvent(Memo(), &down);
        QVERIFY(!Shown(0));
        QCOMPARE(Memo()->CursorPosition(), 0);
        QWheelEvent up(QPointF(20, 20), Memo()->mapToGlobal(QPointF(20, 20)), {}, QPoint(0, 120), Qt::NoButton, {},
                       Qt::NoScrollPhase, false);
        QApplication::sendEvent(Memo(), &up);
        QVERIFY(Shown(0));
    }

    // At a million lines the keys that go far do what they do at ten: the
    // view follows the caret there (laid out only where it goes).
    void aMillionLinesAreMovedThroughAndEdited()
    {
        const QString text = MillionLines();
        Show(text);
        QCOMPARE(Memo()->LineCount(), 1'000'001);
        QTest::keyClick(Memo(), Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(Memo()->CursorPosition(), text.size());
        QVERIFY(Shown(text.size()));
        QVERIFY(Shown(text.size() - 2));  // the last line, just above

        QTest::keyClick(Memo(), Qt::Key_PageUp);
        const qsizetype up = Memo()->CursorPosition();
        QVERIFY(Memo()->LineOf(up) < 1'000'000 - 5);
        QVERIFY(Shown(up));
        QVERIFY(!Shown(text.size()));  // the view went up a page too

        QTest::keyClick(Memo(), Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(Memo()->CursorPosition(), 0);
        QTest::keyClick(Memo(), Qt::Key_PageDown);
        const qsizetype down = Memo()->CursorPosition();
        QVERIFY(Memo()->LineOf(down) > 5);
        QVERIFY(Shown(down));
        QVERIFY(!Shown(0));

        QTest::keyClick(Memo(), Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(Memo()->SelectedText().size(), text.size() - down);
        QTest::keyClick(Memo(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(Memo()->SelectedText(), text);

        // An edit in the middle: the lines after it move along.
        Memo()->SetSelection(text.indexOf(QStringLiteral("line 500000\n")),
                             text.indexOf(QStringLiteral("line 500000\n")));
        TypeText(Memo(), QStringLiteral("x"));
        QTest::keyClick(Memo(), Qt::Key_Return);
        QCOMPARE(Memo()->LineCount(), 1'000'002);
        QCOMPARE(Memo()->LineStart(500'001), text.indexOf(QStringLiteral("line 500000\n")) + 2);
        QCOMPARE(Memo()->LineStart(1'000'001), text.size() + 2);
        QTest::keySequence(Memo(), QKeySequence::Undo);
        QTest::keySequence(Memo(), QKeySequence::Undo);
        QCOMPARE(Memo()->toPlainText(), text);
        QCOMPARE(Memo()->LineCount(), 1'000'001);
    }
};

QTEST_MAIN(MemoTest)
#include "MemoTest.moc"
