// The source code window's text areas as a user works in them: keys,
// editing, undo, the clipboard, the context menu, input methods, the mouse,
// wrapping, and moving through a million lines.

#include "UiTestUtil.h"
#include "ui/Application.h"
#include "ui/Unit2.h"

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTest>
#include <QTextCharFormat>

#include <functional>
#include <map>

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
// of the area, "drag N X,Y" pressing at the character at offset N and
// letting go at a point of the area (perhaps outside it), "wheel D" (or
// "wheel D xK", K times) turning by D.
void Work(const TArea &area, const QStringList &steps)
{
    for (const QString &step : steps) {
        const QStringList words = step.split(u' ');
        const QString verb = words.value(0);
        const auto at = [&](const QString &xy) {
            return area.Mouse->mapFrom(area.Keys, QPoint(xy.section(u',', 0, 0).toInt(), xy.section(u',', 1).toInt()));
        };
        const auto point = [&] {
            if (verb == QLatin1String("click-at"))
                return at(words.value(1));
            return area.At(words.value(1).toInt());
        };
        if (verb == QLatin1String("drag")) {
            QTest::mousePress(area.Mouse, Qt::LeftButton, {}, point());
            QTest::mouseMove(area.Mouse, at(words.value(2)));
            QTest::mouseRelease(area.Mouse, Qt::LeftButton, {}, at(words.value(2)));
        } else if (verb == QLatin1String("click") || verb == QLatin1String("click-at")) {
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

// Lets ms milliseconds pass for an object's timers, as the event loop would
// (without running it): each fires when its interval has gone by since it
// was started or last fired.
void LetTimePass(QObject *object, int ms)
{
    std::map<int, qint64> due;
    qint64 now = 0;
    for (int fired = 0; fired < 100'000; ++fired) {
        std::map<int, qint64> next;
        for (const auto &timer : QAbstractEventDispatcher::instance()->registeredTimers(object))
            next[timer.timerId] = due.contains(timer.timerId) ? due[timer.timerId] : now + timer.interval;
        due = next;
        const auto first =
            std::min_element(due.begin(), due.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
        if (first == due.end() || first->second > ms)
            return;
        now = first->second;
        const int id = first->first;
        due.erase(first);
        QTimerEvent event(id);
        QApplication::sendEvent(object, &event);
    }
}

// A mouse event sent straight to a widget, the buttons held given.
void SendMouse(QWidget *widget, QEvent::Type type, QPoint at, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      held, {});
    QApplication::sendEvent(widget, &event);
}

// Where a caret stands drawn in a box of an image (a dark line at least
// three quarters of the box high): its x, or -1.
int CaretIn(const QImage &image, QRect box)
{
    for (int x = box.left(); x <= box.right(); ++x) {
        int dark = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
        if (dark * 4 >= box.height() * 3)
            return x;
    }
    return -1;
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

// Colours that tell apart, in a picture of an area, what a user looks for:
// the selection (with and without the focus), the text and its caret, and
// an input method's own highlight and underline.
const QColor kActive(0, 0, 200);
const QColor kInactive(0, 160, 0);
const QColor kInk(Qt::black);
const QColor kImHighlight(200, 0, 0);
const QColor kImUnderline(200, 0, 200);

QPalette Marked(QPalette palette)
{
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::Text, kInk);
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    palette.setColor(QPalette::Active, QPalette::Highlight, kActive);
    palette.setColor(QPalette::Inactive, QPalette::Highlight, kInactive);
    return palette;
}

// How many pixels of a picture within a rectangle have each colour.
QList<int> Pixels(const QImage &image, QRect within, const QList<QColor> &colours)
{
    QList<int> counts(colours.size());
    within &= image.rect();
    for (int y = within.top(); y <= within.bottom(); ++y) {
        for (int x = within.left(); x <= within.right(); ++x) {
            const qsizetype i = colours.indexOf(image.pixelColor(x, y));
            if (i >= 0)
                ++counts[i];
        }
    }
    return counts;
}

// The colours painted in rows of an area, and at its caret: for each row
// (the row of an offset, across the area) how many pixels are in the
// selection's active and inactive colours and the input method's, and how
// many at the caret's place are ink.
struct TPainted {
    QList<QList<int>> Rows;
    int Caret = 0;
};

QString Describe(const TPainted &painted)
{
    QStringList rows;
    for (const QList<int> &row : painted.Rows) {
        rows << QStringLiteral("selected %1, selected unfocused %2, composing highlighted %3, underlined %4")
                    .arg(row[0])
                    .arg(row[1])
                    .arg(row[2])
                    .arg(row[3]);
    }
    return rows.join(QStringLiteral("; ")) + QStringLiteral("; caret %1").arg(painted.Caret);
}

// Alike but for a part of a pixel where the rows stand (the areas may begin
// their text at x a fraction apart): each colour found in both or in
// neither, a filled count within a column of the row's height and two more,
// the underline's and the caret's within two.
bool PaintedAlike(const TPainted &a, const TPainted &b, int rowHeight)
{
    const auto near = [](int x, int y, int by) { return (x == 0) == (y == 0) && std::abs(x - y) <= by; };
    if (a.Rows.size() != b.Rows.size() || !near(a.Caret, b.Caret, 2))
        return false;
    for (qsizetype row = 0; row < a.Rows.size(); ++row) {
        for (qsizetype colour = 0; colour < a.Rows[row].size(); ++colour) {
            if (!near(a.Rows[row][colour], b.Rows[row][colour], colour == 3 ? 2 : rowHeight + 2))
                return false;
        }
    }
    return true;
}

TPainted Painted(QWidget *widget, const QList<QRect> &rows, QRect caret)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    TPainted painted;
    for (const QRect &row : rows) {
        painted.Rows << Pixels(image, QRect(0, row.top(), image.width(), row.height()),
                               {kActive, kInactive, kImHighlight, kImUnderline});
    }
    painted.Caret = Pixels(image, QRect(caret.left() - 1, caret.top(), 3, caret.height()), {kInk}).value(0);
    return painted;
}

// An input method composing: none, "ab  " with a highlight on "ab" and an
// underline of its own colour on the spaces, the caret after the first
// space; then the same with the caret hidden.
enum class TComposing { None, Formats, CaretHidden };

QInputMethodEvent Composing(TComposing composing)
{
    QTextCharFormat highlight;
    highlight.setBackground(kImHighlight);
    highlight.setForeground(QColor(Qt::white));
    QTextCharFormat underline;
    underline.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    underline.setUnderlineColor(kImUnderline);
    return QInputMethodEvent(QStringLiteral("ab  "),
                             {{QInputMethodEvent::TextFormat, 0, 2, highlight},
                              {QInputMethodEvent::TextFormat, 2, 2, underline},
                              {QInputMethodEvent::Cursor, 3, composing == TComposing::CaretHidden ? 0 : 1, {}}});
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
            << "";
        QTest::newRow("Shift+Up on the first row selects to the start")
            << "ab\ncd" << 1 << 1 << QStringList{"Shift+Up"} << "ab\ncd" << 0 << "a"
            << "";
        QTest::newRow("Shift+Down on the last row, then Up keeps the x of the end")
            << "abcdef\nab" << 5 << 5 << QStringList{"Down", "Shift+Down", "Up"} << "abcdef\nab" << 2 << ""
            << "";
        QTest::newRow("Shift+Down on a wrapped line's last row only")
            << QString(40, u'w') + " " + QString(40, u'w') + " " + QString(40, u'w') << 2 << 2
            << QStringList{"Shift+Down", "Shift+Down", "Shift+Down", "Shift+Down"}
            << QString(40, u'w') + " " + QString(40, u'w') + " " + QString(40, u'w') << 122
            << QString(38, u'w') + " " + QString(40, u'w') + " " + QString(40, u'w') << "";
        QTest::newRow("Up that lands where the caret stands ends the selection")
            << "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd abca\u2028" << 10 << 15 << QStringList{"Up"}
            << "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd abca\u2028" << 15 << ""
            << "";
        QTest::newRow("Up on the first row keeps the selection")
            << "ab\ncd" << 4 << 1 << QStringList{"Up"} << "ab\ncd" << 1 << "b\nc"
            << "";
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
        // Right-to-left lines: the arrows go the way they point, by the
        // line's direction (its first strong character).
        const QString hebrew = QStringLiteral("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd abc");
        const QString arabic = QStringLiteral("\u0645\u0631\u062d\u0628\u0627 \u0628\u0643");
        QTest::newRow("Left in a right-to-left line moves the way it points")
            << "\u05e9\u05dc\u05d5\u05dd" << 0 << 0 << QStringList{"Left"} << "\u05e9\u05dc\u05d5\u05dd" << 1 << ""
            << "";
        QTest::newRow("Right in a right-to-left line moves the way it points")
            << "\u05e9\u05dc\u05d5\u05dd" << 2 << 2 << QStringList{"Right"} << "\u05e9\u05dc\u05d5\u05dd" << 1 << ""
            << "";
        QTest::newRow("Shift+Left in an Arabic line selects the way it points")
            << arabic << 0 << 0 << QStringList{"Shift+Left", "Shift+Left"} << arabic << 2 << arabic.left(2) << "";
        QTest::newRow("Ctrl+Left in an Arabic line goes to the next word")
            << arabic << 0 << 0 << QStringList{"Ctrl+Left"} << arabic << 6 << ""
            << "";
        QTest::newRow("Ctrl+Right in an Arabic line goes back a word")
            << arabic << 8 << 8 << QStringList{"Ctrl+Right"} << arabic << 6 << ""
            << "";
        QTest::newRow("Shift+Ctrl+Left in an Arabic line selects the word")
            << arabic << 0 << 0 << QStringList{"Shift+Ctrl+Left"} << arabic << 6 << arabic.left(6) << "";
        QTest::newRow("Left in a right-to-left line ends a selection at its end")
            << arabic << 1 << 4 << QStringList{"Left"} << arabic << 4 << ""
            << "";
        QTest::newRow("Right in a right-to-left line ends a selection at its start")
            << arabic << 4 << 1 << QStringList{"Right"} << arabic << 1 << ""
            << "";
        QTest::newRow("a mixed line goes by its first strong character, into its left-to-right run")
            << hebrew << 9 << 9 << QStringList{"Left", "Left", "Left"} << hebrew << 12 << ""
            << "";
        QTest::newRow("a left-to-right line with a right-to-left run")
            << "ab \u05e9\u05dc\u05d5" << 4 << 4 << QStringList{"Right", "Shift+Left"} << "ab \u05e9\u05dc\u05d5" << 4
            << "\u05dc"
            << "";
        QTest::newRow("a line whose first strong character stands in an isolate")
            << "\u2066\u05e9\u2069 abc" << 5 << 5 << QStringList{"Left"} << "\u2066\u05e9\u2069 abc" << 6 << ""
            << "";
        QTest::newRow("each line by its own direction")
            << "abc\n" + arabic << 4 << 4 << QStringList{"Left", "Up", "End", "Left"} << "abc\n" + arabic << 2 << ""
            << "";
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
            << "";
        QTest::newRow("a triple click on the last line selects to the end")
            << "hello\nworld" << 0 << 0 << QStringList{"triple-click 8"} << "hello\nworld" << 11 << "world"
            << "";
        QTest::newRow("Shift+click after a triple click takes whole lines down")
            << "one\ntwo\nthree\nfour" << 0 << 0 << QStringList{"triple-click 5", "shift-click 10"}
            << "one\ntwo\nthree\nfour" << 14 << "two\nthree\n"
            << "";
        QTest::newRow("Shift+click after a triple click takes whole lines up")
            << "one\ntwo\nthree\nfour" << 0 << 0 << QStringList{"triple-click 10", "shift-click 5"}
            << "one\ntwo\nthree\nfour" << 4 << "two\nthree\n"
            << "";
        QTest::newRow("a right click outside the selection keeps it")
            << "hello world" << 0 << 5 << QStringList{"right-click 8"} << "hello world" << 5 << "hello"
            << "";
        QTest::newRow("a right click leaves the caret where it was")
            << "hello world" << 2 << 2 << QStringList{"right-click 8"} << "hello world" << 2 << ""
            << "";
        // Dragging out of the area: the selection goes as far as the text
        // under or beside the mouse.
        QTest::newRow("dragging left of the area selects to the row's start")
            << "hello world\nsecond" << 0 << 0 << QStringList{"drag 15 -30,30"} << "hello world\nsecond" << 12 << "sec"
            << "";
        QTest::newRow("dragging right of the area selects to the row's end")
            << "hello world\nsecond" << 0 << 0 << QStringList{"drag 2 700,10"} << "hello world\nsecond" << 11
            << "llo world"
            << "";
        QTest::newRow("dragging below the text selects to its end")
            << "hello world\nsecond" << 0 << 0 << QStringList{"drag 2 100,300"} << "hello world\nsecond" << 18
            << "llo world\nsecond"
            << "";
        QTest::newRow("dragging above the area selects to the start")
            << "hello world\nsecond" << 0 << 0 << QStringList{"drag 15 100,-40"} << "hello world\nsecond" << 0
            << "hello world\nsec"
            << "";
        QString lines;
        for (int i = 0; i < 60; ++i)
            lines += QStringLiteral("line %1\n").arg(i, 2, 10, QLatin1Char('0'));
        QTest::newRow("a notch of the wheel moves three rows")
            << lines << 0 << 0 << QStringList{"wheel -120", "click-at 2,6"} << lines << 24 << ""
            << "";
        QTest::newRow("small wheel steps add up to rows")
            << lines << 0 << 0 << QStringList{"wheel -15 x8", "click-at 2,6"} << lines << 24 << ""
            << "";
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
            // (Its text as it holds it, U+2028 kept, each line break a line feed.)
            const QString held = plain.document()->toRawText().replace(QChar::ParagraphSeparator, u'\n');
            QCOMPARE(state(held, plain.textCursor().position(), plain.textCursor().selectedText()),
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

        // Formats an input method sends reaching outside its composing text
        // are held within it.
        QTextCharFormat underline;
        underline.setFontUnderline(true);
        QInputMethodEvent wild(QStringLiteral("ni"), {{QInputMethodEvent::TextFormat, -5, INT_MAX, underline},
                                                      {QInputMethodEvent::TextFormat, INT_MAX, 3, underline}});
        QApplication::sendEvent(Memo(), &wild);
        QVERIFY(!Memo()->grab().isNull());
        QCOMPARE(Memo()->Check(), QString());
    }

    // What is painted, beside Qt's area painting the same: a selection
    // that takes in a line's end shows it (an empty line too), in the
    // inactive colours while another control of the window has the focus;
    // an input method's composing text in the formats it asks for, its caret
    // where it asks or hidden.
    void paintedAsQtsAreaPaints_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("position");
        QTest::addColumn<QList<int>>("rows");  // an offset in each row to look at
        QTest::addColumn<bool>("focusElsewhere");
        QTest::addColumn<int>("composing");
        const QString wrapped = QString(40, u'w') + " " + QString(40, u'w') + " " + QString(40, u'w');
        QTest::newRow("line ends and an empty line selected")
            << "ace\n\nmon\nrun" << 1 << 11 << QList<int>{0, 4, 5, 9} << false << int(TComposing::None);
        QTest::newRow("a wrapped line selected to its end")
            << wrapped + "\nrun" << 0 << 123 << QList<int>{0, 45, 90, 123} << false << int(TComposing::None);
        QTest::newRow("a selection ending within its last line")
            << "ace\nmon" << 0 << 6 << QList<int>{0, 4} << false << int(TComposing::None);
        QTest::newRow("the selection with the focus")
            << "ace mon" << 0 << 3 << QList<int>{0} << false << int(TComposing::None);
        QTest::newRow("the selection while another control has the focus")
            << "ace\nmon" << 0 << 5 << QList<int>{0, 4} << true << int(TComposing::None);
        QTest::newRow("composing text in the input method's formats")
            << "ace\nmon" << 4 << 4 << QList<int>{4} << false << int(TComposing::Formats);
        QTest::newRow("composing text with its caret hidden")
            << "ace\nmon" << 4 << 4 << QList<int>{4} << false << int(TComposing::CaretHidden);
    }
    void paintedAsQtsAreaPaints()
    {
        QFETCH(QString, text);
        QFETCH(int, anchor);
        QFETCH(int, position);
        QFETCH(QList<int>, rows);
        QFETCH(bool, focusElsewhere);
        QFETCH(int, composing);
        // The caret steady, not blinking.
        const int flash = QApplication::cursorFlashTime();
        QApplication::setCursorFlashTime(0);
        const auto restore = qScopeGuard([&] { QApplication::setCursorFlashTime(flash); });

        Show(text);
        QPlainTextEdit plain(Form2);
        plain.setGeometry(Memo()->geometry());
        plain.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        plain.setPalette(Marked(plain.palette()));
        plain.setPlainText(text);
        QTextCursor cursor = plain.textCursor();
        cursor.setPosition(anchor);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        plain.setTextCursor(cursor);
        plain.show();
        plain.setFocus();
        if (composing != int(TComposing::None)) {
            QInputMethodEvent event = Composing(TComposing(composing));
            QApplication::sendEvent(&plain, &event);
        }
        if (focusElsewhere)
            Form2->Memo2->setFocus();
        QList<QRect> plainRows;
        for (const int offset : rows) {
            QTextCursor at(plain.document());
            at.setPosition(offset);
            plainRows << plain.cursorRect(at).translated(plain.viewport()->pos());
        }
        const QRect plainCaret = plain.cursorRect().translated(plain.viewport()->pos());
        const TPainted qts = Painted(&plain, plainRows, plainCaret);
        plain.hide();

        Memo()->setPalette(Marked(Memo()->palette()));
        Memo()->setFocus();
        Memo()->SetSelection(anchor, position);
        if (composing != int(TComposing::None)) {
            QInputMethodEvent event = Composing(TComposing(composing));
            QApplication::sendEvent(Memo(), &event);
        }
        if (focusElsewhere)
            Form2->Memo2->setFocus();
        QList<QRect> ourRows;
        for (const int offset : rows)
            ourRows << Memo()->CharacterRect(offset);
        const TPainted ours = Painted(Memo(), ourRows, Query(Qt::ImCursorRectangle).toRect());

        // What is looked for is there in Qt's area, so that the comparison
        // tells something.
        const int selected = focusElsewhere ? 1 : 0;
        if (anchor != position)
            QVERIFY2(qts.Rows.value(0).value(selected) > 0, qPrintable(Describe(qts)));
        if (composing != int(TComposing::None))
            QVERIFY2(qts.Rows.value(0).value(2) > 0 && qts.Rows.value(0).value(3) > 0, qPrintable(Describe(qts)));
        QVERIFY2(PaintedAlike(ours, qts, plainRows.value(0).height()),
                 qPrintable(QStringLiteral("ours: %1\nQt's: %2").arg(Describe(ours), Describe(qts))));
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

    // Held above or below the area, the mouse moves the view by itself and
    // the selection with it, the quicker the farther it is, as in Qt's area:
    // after the same time both show the same rows and select the same text,
    // and the farther the mouse, the farther they have gone. (Qt's area
    // takes the mouse's place from the cursor.)
    void autoscrollQuickensWithTheDistance_data()
    {
        QTest::addColumn<int>("distance");  // from the area's edge, in pixels; below when positive
        QTest::newRow("a pixel below") << 1;
        QTest::newRow("2 pixels below") << 2;
        QTest::newRow("10 pixels below") << 10;
        QTest::newRow("40 pixels below") << 40;
        QTest::newRow("10 pixels above") << -10;
        QTest::newRow("40 pixels above") << -40;
    }
    void autoscrollQuickensWithTheDistance()
    {
        QFETCH(int, distance);
        QString text;
        for (int i = 0; i < 3000; ++i)
            text += QStringLiteral("line %1\n").arg(i, 4, 10, QLatin1Char('0'));
        // Each area is scrolled to the middle by the wheel, pressed in its
        // middle, the mouse taken out of it and held there for a second.
        const auto hold = [&](QWidget *mouse, QRect area, QObject *timers) {
            for (int notch = 0; notch < 500; ++notch) {
                QWheelEvent down(area.center(), mouse->mapToGlobal(area.center()), {}, QPoint(0, -120), Qt::NoButton,
                                 {}, Qt::NoScrollPhase, false);
                QApplication::sendEvent(mouse, &down);
            }
            const QPoint out(area.center().x(), distance > 0 ? area.bottom() + distance : area.top() + distance);
            SendMouse(mouse, QEvent::MouseButtonPress, area.center(), Qt::LeftButton);
            SendMouse(mouse, QEvent::MouseMove, out, Qt::LeftButton);
            QCursor::setPos(mouse->mapToGlobal(out));
            LetTimePass(timers, 1000);
        };
        Show(text);
        QPlainTextEdit plain(Form2);
        plain.setGeometry(Memo()->geometry());
        plain.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        plain.setPlainText(text);
        plain.show();
        hold(plain.viewport(), plain.viewport()->rect(), &plain);
        const int qtsTop = plain.cursorForPosition(QPoint(2, 2)).blockNumber();
        const QTextCursor qts = plain.textCursor();

        hold(Memo(), Memo()->contentsRect(), Memo());
        const qsizetype top = Memo()->LineOf(Memo()->FirstShown());
        QCOMPARE(top, qtsTop);
        QCOMPARE(Memo()->CursorPosition(), qts.position());
        QCOMPARE(Memo()->AnchorPosition(), qts.anchor());

        // How far the view went in that second: a row a tenth of a second
        // two pixels out, far more further out (but nothing yet a pixel out,
        // as in Qt's area).
        const int rows = std::abs(static_cast<int>(top) - 1500);
        if (std::abs(distance) == 1)
            QCOMPARE(rows, 0);
        else if (std::abs(distance) == 2)
            QCOMPARE(rows, 10);
        else if (std::abs(distance) == 10)
            QVERIFY2(rows > 9 && rows < 30, qPrintable(QString::number(rows)));
        else
            QVERIFY2(rows > 100, qPrintable(QString::number(rows)));
    }

    // While text is dragged over the area, the place it would drop at is
    // drawn as a caret, as in Qt's area; it goes when the drag leaves.
    void aDragOverTheAreaShowsWhereItWouldDrop()
    {
        const QString text = QStringLiteral("ab\n\ncd");
        QMimeData data;
        data.setText(QStringLiteral("x"));
        // On the empty second line, where nothing else is drawn: (the box
        // of its row, the caret drawn there while dragging over, after).
        const auto drag = [&](QWidget *mouse, QRect row) {
            const QImage before = mouse->grab().toImage();
            QDragEnterEvent enter(row.center(), Qt::CopyAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(mouse, &enter);
            QDragMoveEvent move(row.center(), Qt::CopyAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(mouse, &move);
            const QImage over = mouse->grab().toImage();
            QDragLeaveEvent leave;
            QApplication::sendEvent(mouse, &leave);
            const QImage after = mouse->grab().toImage();
            return std::array<int, 3>{CaretIn(before, row), CaretIn(over, row), CaretIn(after, row)};
        };
        QPlainTextEdit plain(Form2);
        plain.setGeometry(Memo()->geometry());
        plain.setPlainText(text);
        plain.show();
        QTextCursor empty(plain.document());
        empty.setPosition(3);
        const QRect caret = plain.cursorRect(empty);
        const auto qts = drag(plain.viewport(), QRect(0, caret.top(), plain.viewport()->width(), caret.height()));
        QCOMPARE(qts[0], -1);
        QVERIFY(qts[1] >= caret.left() - 1 && qts[1] <= caret.right() + 1);
        QCOMPARE(qts[2], -1);

        Show(text);
        Memo()->clearFocus();
        const QRect rect = Memo()->CharacterRect(3);
        const QRect row(Memo()->contentsRect().left(), rect.top(), Memo()->contentsRect().width(), rect.height());
        const auto ours = drag(Memo(), row);
        QCOMPARE(ours[0], -1);
        QCOMPARE(ours[1] - row.left(), qts[1]);
        QCOMPARE(ours[2], -1);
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
