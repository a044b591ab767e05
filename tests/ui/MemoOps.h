#pragma once

// Random operations on a text area, as a user and an assistive tool perform
// them: keys with modifiers, typing, the mouse (clicks, double and triple
// clicks, drags, the wheel), resizes, input methods, the clipboard and the
// context menu, drops, and accessibility calls. An operation is a value
// made from a seed, so that one seed replays the same run, and it is played
// on a target, which is our area or (side by side) Qt's.

#include "UiTestUtil.h"

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QTest>

#include <array>
#include <memory>
#include <random>

namespace memoops {

// Pieces of text the runs type, paste, drop and start from: every script
// and kind of character the areas must bear.
inline const std::array<QString, 34> kPieces = {
    QStringLiteral("a"),
    QStringLiteral("word "),
    QStringLiteral("x"),
    QStringLiteral(" "),
    QStringLiteral("  "),
    QStringLiteral("<script>"),
    QStringLiteral("}"),
    QStringLiteral("/"),
    QStringLiteral("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd abc"),
    QStringLiteral("\u0645\u0631\u062d\u0628\u0627 "),
    QStringLiteral("\u65e5\u672c\u8a9e"),
    QStringLiteral("e\u0301"),
    QStringLiteral("\U0001F600"),
    QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"),
    QStringLiteral("\t"),
    QStringLiteral("\n"),
    QStringLiteral("\n\n"),
    QStringLiteral("\u2028"),
    QStringLiteral("\u2029"),
    QStringLiteral("\u0085"),
    QStringLiteral("\uFDD0"),
    QStringLiteral("\r\n"),
    QStringLiteral("\r"),
    QStringLiteral("https://example.com/a?b=c&d=e#f"),
    QStringLiteral("\"sites\","),
    QStringLiteral("\u00e9\u00fc\u00df"),
    QStringLiteral("\u0915\u094d\u0937"),
    QStringLiteral("\u0e01\u0e33"),
    QStringLiteral("a\u00ad"),
    QStringLiteral("\u200f"),
    QString(300, u'x'),
    QStringLiteral("wrap wrap wrap wrap wrap wrap wrap wrap wrap wrap wrap wrap wrap wrap wrap wrap wrap wrap "),
    QString(5000, u'y'),
    QStringLiteral("?"),
};

// What an operation does.
enum class TKind {
    Key,           // a key with modifiers
    Type,          // text typed as one key event
    Click,         // press and release of a button at a point
    DoubleClick,   // a double click at a point
    TripleClick,   // a triple click at a point
    Press,         // a button goes down
    Move,          // the mouse moves (with the buttons held)
    Release,       // a button goes up
    Wheel,         // the wheel turns by a delta
    Resize,        // the area gets a new size
    Preedit,       // an input method composes text
    Commit,        // an input method commits text, perhaps replacing some
    ImReset,       // an input method resets (an empty event)
    Clipboard,     // another program puts text on the clipboard
    Drop,          // text from another program is dragged over and dropped
    Menu,          // an entry of the context menu
    ContextMenu,   // the context menu opens and closes again
    Focus,         // the focus leaves the area, or comes back
    A11yInsert,    // the accessible inserts text
    A11yDelete,    // the accessible deletes text
    A11yReplace,   // the accessible replaces text
    A11ySelect,    // the accessible sets the selection
    A11yCursor,    // the accessible moves the caret
    A11yScroll,    // the accessible scrolls to text
    A11yRead,      // the accessible reads text, rectangles and offsets
    A11yBoundary,  // the accessible asks for text at, before or after an offset
    SetText,       // "Create" fills the area anew
    Paint,         // the area is painted
    Tick,          // a timer of the area fires
};

struct TOp {
    TKind Kind = TKind::Key;
    int Key = 0;
    Qt::KeyboardModifiers Modifiers;
    Qt::MouseButton Button = Qt::LeftButton;
    QString Text;
    QPoint Point;
    int A = 0;
    int B = 0;
    int C = 0;

    QString Describe() const;
};

inline QString Visible(const QString &text)
{
    QString shown;
    const QString cut = text.size() > 40 ? text.left(40) : text;
    for (const QChar c : cut) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            shown += c;
        else
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    if (text.size() > 40)
        shown += QStringLiteral("...(%1)").arg(text.size());
    return shown;
}

inline QString TOp::Describe() const
{
    const QString at = QStringLiteral("(%1,%2)").arg(Point.x()).arg(Point.y());
    const QString mods = QKeySequence(Modifiers.toInt()).toString();
    const QString button = QString::number(Button);
    switch (Kind) {
    case TKind::Key:
        return QStringLiteral("key %1").arg(QKeySequence(Key | Modifiers.toInt()).toString());
    case TKind::Type:
        return QStringLiteral("type \"%1\"").arg(Visible(Text));
    case TKind::Click:
        return QStringLiteral("click button %1 %2 at %3").arg(button, mods, at);
    case TKind::DoubleClick:
        return QStringLiteral("double click at %1").arg(at);
    case TKind::TripleClick:
        return QStringLiteral("triple click at %1").arg(at);
    case TKind::Press:
        return QStringLiteral("press button %1 %2 at %3").arg(button, mods, at);
    case TKind::Move:
        return QStringLiteral("move to %1").arg(at);
    case TKind::Release:
        return QStringLiteral("release button %1 at %2").arg(button, at);
    case TKind::Wheel:
        return QStringLiteral("wheel %1 at %2").arg(A).arg(at);
    case TKind::Resize:
        return QStringLiteral("resize to %1x%2").arg(A).arg(B);
    case TKind::Preedit:
        return QStringLiteral("preedit \"%1\" cursor %2").arg(Visible(Text)).arg(A);
    case TKind::Commit:
        return QStringLiteral("commit \"%1\" replacing %2,%3").arg(Visible(Text)).arg(A).arg(B);
    case TKind::ImReset:
        return QStringLiteral("input method reset");
    case TKind::Clipboard:
        return QStringLiteral("clipboard \"%1\"").arg(Visible(Text));
    case TKind::Drop:
        return QStringLiteral("drop \"%1\" at %2 as %3").arg(Visible(Text), at).arg(A);
    case TKind::Menu:
        return QStringLiteral("menu %1").arg(Text);
    case TKind::ContextMenu:
        return QStringLiteral("context menu at %1").arg(at);
    case TKind::Focus:
        return A ? QStringLiteral("focus back") : QStringLiteral("focus away");
    case TKind::A11yInsert:
        return QStringLiteral("accessible insertText(%1, \"%2\")").arg(A).arg(Visible(Text));
    case TKind::A11yDelete:
        return QStringLiteral("accessible deleteText(%1, %2)").arg(A).arg(B);
    case TKind::A11yReplace:
        return QStringLiteral("accessible replaceText(%1, %2, \"%3\")").arg(A).arg(B).arg(Visible(Text));
    case TKind::A11ySelect:
        return QStringLiteral("accessible setSelection(0, %1, %2)").arg(A).arg(B);
    case TKind::A11yCursor:
        return QStringLiteral("accessible setCursorPosition(%1)").arg(A);
    case TKind::A11yScroll:
        return QStringLiteral("accessible scrollToSubstring(%1, %2)").arg(A).arg(B);
    case TKind::A11yRead:
        return QStringLiteral("accessible reads at %1").arg(A);
    case TKind::A11yBoundary:
        return QStringLiteral("accessible text %1 offset %2 boundary %3")
            .arg(C < 0   ? QStringLiteral("before")
                 : C > 0 ? QStringLiteral("after")
                         : QStringLiteral("at"))
            .arg(A)
            .arg(B);
    case TKind::SetText:
        return QStringLiteral("set text %1 \"%2\"").arg(A).arg(Visible(Text));
    case TKind::Paint:
        return QStringLiteral("paint");
    case TKind::Tick:
        return QStringLiteral("timer of %1 ms fires").arg(A);
    }
    return {};
}

// The keys a text area handles, and some it does not.
inline const std::array<int, 28> kKeys = {
    Qt::Key_Left,     Qt::Key_Right,     Qt::Key_Up,     Qt::Key_Down,   Qt::Key_Home,  Qt::Key_End, Qt::Key_PageUp,
    Qt::Key_PageDown, Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Tab, Qt::Key_Backtab,
    Qt::Key_Escape,   Qt::Key_Insert,    Qt::Key_A,      Qt::Key_C,      Qt::Key_V,     Qt::Key_X,   Qt::Key_Z,
    Qt::Key_Y,        Qt::Key_K,         Qt::Key_Space,  Qt::Key_Copy,   Qt::Key_Paste, Qt::Key_Cut, Qt::Key_F16,
};

// The texts a run starts from and "Create" puts in: the generated script
// (a 5,000-character site first, as in the crash it was found by), mixed
// scripts and breaks, and nothing.
inline QString StartText(int which)
{
    switch (which % 4) {
    case 0: {
        QStringList sites{QStringLiteral("https://example.com/") + QString(5000, u'l')};
        for (int i = 0; i < 29; ++i)
            sites << QStringLiteral("https://site%1.example/").arg(i);
        return uitest::ExpectedScript(sites);
    }
    case 1:
        return uitest::ExpectedScript({QStringLiteral("https://a.example/"), QStringLiteral("b")}) + uitest::kLinkText;
    case 2: {
        QString text;
        // (A carriage return stays in text set as it is, where Qt's area
        // breaks the line: typed and pasted text has them.)
        for (const QString &piece : kPieces) {
            if (piece.size() < 1000 && !piece.contains(u'\r'))
                text += piece + (piece.endsWith(u'\n') ? QString() : QStringLiteral(" "));
        }
        return text + QStringLiteral("\n\nend");
    }
    default:
        return {};
    }
}

// Makes operations from a seed. What it makes depends only on the seed and
// on the sizes it is told, so that a run replays.
class TMaker {
public:
    explicit TMaker(quint32 seed) : Random_(seed) {}

    int Pick(int n) { return n <= 1 ? 0 : static_cast<int>(Random_() % static_cast<unsigned>(n)); }
    int Between(int low, int high) { return low + Pick(high - low + 1); }
    bool Chance(int percent) { return Pick(100) < percent; }

    QString Text(int pieces)
    {
        QString text;
        for (int i = 0; i < pieces; ++i)
            text += kPieces[static_cast<std::size_t>(Pick(static_cast<int>(kPieces.size())))];
        return text;
    }
    // A short text, mostly of single characters.
    QString ShortText() { return Chance(70) ? kPieces[static_cast<std::size_t>(Pick(14))] : Text(Between(1, 3)); }

    Qt::KeyboardModifiers Modifiers()
    {
        static const std::array<Qt::KeyboardModifiers, 9> all = {
            Qt::NoModifier,
            Qt::NoModifier,
            Qt::ShiftModifier,
            Qt::ControlModifier,
            Qt::ControlModifier | Qt::ShiftModifier,
            Qt::AltModifier,
            Qt::AltModifier | Qt::ShiftModifier,
            Qt::MetaModifier,
            Qt::ControlModifier | Qt::AltModifier,
        };
        return all[static_cast<std::size_t>(Pick(static_cast<int>(all.size())))];
    }

    // A point in or around the area, mostly within.
    QPoint Point(QSize area)
    {
        if (Chance(85))
            return {Between(0, std::max(0, area.width() - 1)), Between(0, std::max(0, area.height() - 1))};
        return {Between(-30, area.width() + 30), Between(-60, area.height() + 60)};
    }

    // An offset for the accessible: mostly within the text, sometimes not.
    int Offset(qsizetype size)
    {
        if (Chance(5))
            return Between(-3, 0) - (Chance(50) ? 0 : 1);
        if (Chance(5))
            return static_cast<int>(size) + Between(0, 3);
        return Between(0, static_cast<int>(size));
    }

    // The next operation, for an area of this size holding this much text.
    // Operations whose kind is left out are not made (and take no random
    // numbers: a run with a kind left out is a different run).
    TOp Next(QSize area, qsizetype size, const std::function<bool(TKind)> &allowed)
    {
        for (;;) {
            TOp op = Make(area, size);
            if (!allowed || allowed(op.Kind))
                return op;
        }
    }

private:
    TOp Make(QSize area, qsizetype size)
    {
        TOp op;
        const int roll = Pick(1000);
        if (roll < 330) {
            op.Kind = TKind::Key;
            op.Key = kKeys[static_cast<std::size_t>(Pick(static_cast<int>(kKeys.size())))];
            op.Modifiers = Modifiers();
            if (op.Key == Qt::Key_Enter)
                op.Modifiers |= Qt::KeypadModifier;
        } else if (roll < 450) {
            op.Kind = TKind::Type;
            op.Text = ShortText();
        } else if (roll < 520) {
            op.Kind = TKind::Click;
            op.Button = Chance(80) ? Qt::LeftButton : Chance(50) ? Qt::MiddleButton : Qt::RightButton;
            op.Modifiers = Chance(30) ? Qt::ShiftModifier : Qt::NoModifier;
            op.Point = Point(area);
        } else if (roll < 540) {
            op.Kind = TKind::DoubleClick;
            op.Point = Point(area);
        } else if (roll < 555) {
            op.Kind = TKind::TripleClick;
            op.Point = Point(area);
        } else if (roll < 585) {
            op.Kind = TKind::Press;
            op.Button = Chance(85) ? Qt::LeftButton : Chance(50) ? Qt::MiddleButton : Qt::RightButton;
            op.Modifiers = Chance(25) ? Qt::ShiftModifier : Qt::NoModifier;
            op.Point = Point(area);
        } else if (roll < 625) {
            op.Kind = TKind::Move;
            op.Point = Point(area);
        } else if (roll < 650) {
            op.Kind = TKind::Release;
            op.Button = Qt::LeftButton;
            op.Point = Point(area);
        } else if (roll < 690) {
            op.Kind = TKind::Wheel;
            static const std::array<int, 10> deltas = {8, 15, 30, 60, 120, 240, 360, 1200, 9000, 1};
            op.A = deltas[static_cast<std::size_t>(Pick(static_cast<int>(deltas.size())))] * (Chance(50) ? 1 : -1);
            op.Point = Point(area);
        } else if (roll < 705) {
            op.Kind = TKind::Resize;
            if (Chance(40)) {
                op.A = 569;
                op.B = 225;
            } else {
                op.A = Chance(10) ? Between(0, 12) : Between(12, 700);
                op.B = Chance(10) ? Between(0, 12) : Between(12, 400);
            }
        } else if (roll < 740) {
            op.Kind = TKind::Preedit;
            op.Text = Chance(15) ? QString(Between(1, 150), u'p') : ShortText();
            op.A = Between(0, static_cast<int>(op.Text.size()));
        } else if (roll < 765) {
            op.Kind = TKind::Commit;
            op.Text = ShortText();
            if (Chance(30)) {
                op.A = Between(-6, 3);
                op.B = Between(0, 8);
            }
        } else if (roll < 775) {
            op.Kind = TKind::ImReset;
        } else if (roll < 785) {
            op.Kind = TKind::Clipboard;
            op.Text = Text(Between(1, 4));
        } else if (roll < 800) {
            op.Kind = TKind::Drop;
            op.Text = Text(Between(1, 3));
            op.Point = Point(area);
            op.A = Chance(50) ? Qt::CopyAction : Qt::MoveAction;
        } else if (roll < 820) {
            op.Kind = TKind::Menu;
            static const std::array<const char *, 7> names = {"edit-undo",  "edit-redo",   "edit-cut",  "edit-copy",
                                                              "edit-paste", "edit-delete", "select-all"};
            op.Text = QLatin1String(names[static_cast<std::size_t>(Pick(static_cast<int>(names.size())))]);
        } else if (roll < 825) {
            op.Kind = TKind::ContextMenu;
            op.Point = Point(area);
        } else if (roll < 835) {
            op.Kind = TKind::Focus;
            op.A = Pick(2);
        } else if (roll < 855) {
            op.Kind = TKind::A11yInsert;
            op.A = Offset(size);
            op.Text = ShortText();
        } else if (roll < 870) {
            op.Kind = TKind::A11yDelete;
            op.A = Offset(size);
            op.B = Chance(70) ? op.A + Between(0, 12) : Offset(size);
        } else if (roll < 880) {
            op.Kind = TKind::A11yReplace;
            op.A = Offset(size);
            op.B = Chance(70) ? op.A + Between(0, 12) : Offset(size);
            op.Text = ShortText();
        } else if (roll < 895) {
            op.Kind = TKind::A11ySelect;
            op.A = Offset(size);
            op.B = Offset(size);
        } else if (roll < 905) {
            op.Kind = TKind::A11yCursor;
            op.A = Offset(size);
        } else if (roll < 910) {
            op.Kind = TKind::A11yScroll;
            op.A = Offset(size);
            op.B = op.A + Between(0, 20);
        } else if (roll < 925) {
            op.Kind = TKind::A11yRead;
            op.A = Offset(size);
            op.Point = Point(area);
        } else if (roll < 955) {
            op.Kind = TKind::A11yBoundary;
            op.A = Chance(10) ? -2 : Offset(size);
            op.B = Pick(6);  // the boundary types, character to no boundary
            op.C = Between(-1, 1);
        } else if (roll < 960) {
            op.Kind = TKind::SetText;
            op.A = Pick(4);
            op.Text = StartText(op.A);
        } else if (roll < 990) {
            op.Kind = TKind::Paint;
        } else {
            op.Kind = TKind::Tick;
            op.A = Chance(80) ? 50 : 0;  // the autoscroll, or the caret's blink
        }
        return op;
    }

    std::mt19937 Random_;
};

// What an operation is played on: the area's widgets and accessible, and
// the few things done to it directly.
class TTarget {
public:
    virtual ~TTarget() = default;
    // The widget that takes the keys, the input method and the focus.
    virtual QWidget *Widget() const = 0;
    // The widget that takes the mouse, the wheel and drops, and where its
    // (0, 0) lies in Widget().
    virtual QWidget *MouseWidget() const = 0;
    virtual void SetText(const QString &text) = 0;
    virtual QMenu *ContextMenu() = 0;
    // The area's timers of that interval, fired once each.
    virtual void Tick(int interval) = 0;

    QAccessibleInterface *Accessible() const { return QAccessible::queryAccessibleInterface(Widget()); }
    Qt::MouseButtons Buttons;  // the buttons held down
    ulong Time = 1000;         // the events' time stamps, in ms
};

// Fires the timers of an object that have the given interval (0: every
// timer), as the event loop would, without running the loop.
inline void FireTimers(QObject *object, int interval)
{
    const auto timers = QAbstractEventDispatcher::instance()->registeredTimers(object);
    for (const QAbstractEventDispatcher::TimerInfo &timer : timers) {
        if (interval == 0 || timer.interval == interval) {
            QTimerEvent event(timer.timerId);
            QApplication::sendEvent(object, &event);
        }
    }
}

// The text a key event carries, as a keyboard gives it.
inline QString KeyText(int key, Qt::KeyboardModifiers modifiers)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        const QChar letter(u'a' + (key - Qt::Key_A));
        return (modifiers & Qt::ShiftModifier) ? QString(letter.toUpper()) : QString(letter);
    }
    switch (key) {
    case Qt::Key_Space:
        return QStringLiteral(" ");
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QStringLiteral("\r");
    case Qt::Key_Tab:
        return QStringLiteral("\t");
    case Qt::Key_Backspace:
        return QStringLiteral("\b");
    case Qt::Key_Delete:
        return QStringLiteral("\x7f");
    case Qt::Key_Escape:
        return QStringLiteral("\x1b");
    default:
        return {};
    }
}

inline void SendMouse(TTarget &target, QEvent::Type type, QPoint local, Qt::MouseButton button,
                      Qt::KeyboardModifiers modifiers)
{
    QWidget *widget = target.MouseWidget();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)
        target.Buttons |= button;
    else if (type == QEvent::MouseButtonRelease)
        target.Buttons &= ~button;
    QMouseEvent event(type, local, widget->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : button,
                      target.Buttons, modifiers);
    event.setTimestamp(target.Time);
    target.Time += type == QEvent::MouseButtonRelease ? 40 : 10;
    QApplication::sendEvent(widget, &event);
}

// Plays an operation on a target. Points are in the area's coordinates.
inline void Play(const TOp &op, TTarget &target)
{
    QWidget *widget = target.Widget();
    QWidget *mouse = target.MouseWidget();
    const QPoint at = mouse->mapFrom(widget, op.Point);
    switch (op.Kind) {
    case TKind::Key:
        QTest::sendKeyEvent(QTest::Press, widget, static_cast<Qt::Key>(op.Key), KeyText(op.Key, op.Modifiers),
                            op.Modifiers);
        QTest::sendKeyEvent(QTest::Release, widget, static_cast<Qt::Key>(op.Key), KeyText(op.Key, op.Modifiers),
                            op.Modifiers);
        break;
    case TKind::Type:
        if (op.Text.size() == 1 && op.Text.at(0).unicode() >= 0x20 && op.Text.at(0).unicode() < 0x7f) {
            QTest::keyClick(widget, op.Text.at(0).toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, op.Text, Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, op.Text, Qt::NoModifier);
        }
        break;
    case TKind::Click:
        SendMouse(target, QEvent::MouseButtonPress, at, op.Button, op.Modifiers);
        SendMouse(target, QEvent::MouseButtonRelease, at, op.Button, op.Modifiers);
        break;
    case TKind::DoubleClick:
    case TKind::TripleClick:
        SendMouse(target, QEvent::MouseButtonPress, at, Qt::LeftButton, {});
        SendMouse(target, QEvent::MouseButtonRelease, at, Qt::LeftButton, {});
        SendMouse(target, QEvent::MouseButtonPress, at, Qt::LeftButton, {});
        SendMouse(target, QEvent::MouseButtonDblClick, at, Qt::LeftButton, {});
        SendMouse(target, QEvent::MouseButtonRelease, at, Qt::LeftButton, {});
        if (op.Kind == TKind::TripleClick) {
            SendMouse(target, QEvent::MouseButtonPress, at, Qt::LeftButton, {});
            SendMouse(target, QEvent::MouseButtonRelease, at, Qt::LeftButton, {});
        }
        break;
    case TKind::Press:
        SendMouse(target, QEvent::MouseButtonPress, at, op.Button, op.Modifiers);
        break;
    case TKind::Move:
        SendMouse(target, QEvent::MouseMove, at, Qt::NoButton, {});
        break;
    case TKind::Release:
        if (target.Buttons & op.Button)
            SendMouse(target, QEvent::MouseButtonRelease, at, op.Button, {});
        break;
    case TKind::Wheel: {
        QWheelEvent event(at, mouse->mapToGlobal(at), {}, QPoint(0, op.A), target.Buttons, {}, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(mouse, &event);
        break;
    }
    case TKind::Resize:
        widget->resize(op.A, op.B);
        break;
    case TKind::Preedit: {
        QInputMethodEvent event(op.Text, {{QInputMethodEvent::Cursor, op.A, 1, {}}});
        QApplication::sendEvent(widget, &event);
        break;
    }
    case TKind::Commit: {
        QInputMethodEvent event;
        event.setCommitString(op.Text, op.A, op.B);
        QApplication::sendEvent(widget, &event);
        break;
    }
    case TKind::ImReset: {
        QInputMethodEvent event;
        QApplication::sendEvent(widget, &event);
        break;
    }
    case TKind::Clipboard:
        QGuiApplication::clipboard()->setText(op.Text);
        break;
    case TKind::Drop: {
        QMimeData data;
        data.setText(op.Text);
        const auto action = static_cast<Qt::DropAction>(op.A);
        QDragEnterEvent enter(at, action, &data, Qt::LeftButton, {});
        QApplication::sendEvent(mouse, &enter);
        if (!enter.isAccepted())
            break;
        QDragMoveEvent move(at, action, &data, Qt::LeftButton, {});
        QApplication::sendEvent(mouse, &move);
        if (!move.isAccepted())
            break;
        QDropEvent drop(at, action, &data, Qt::LeftButton, {});
        QApplication::sendEvent(mouse, &drop);
        break;
    }
    case TKind::Menu: {
        std::unique_ptr<QMenu> menu(target.ContextMenu());
        auto *action = menu->findChild<QAction *>(op.Text);
        if (action && action->isEnabled())
            action->trigger();
        break;
    }
    case TKind::ContextMenu: {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, mouse->mapToGlobal(at));
        QApplication::sendEvent(mouse, &event);
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        break;
    }
    case TKind::Focus:
        if (op.A)
            widget->setFocus(Qt::OtherFocusReason);
        else
            widget->clearFocus();
        break;
    case TKind::A11yInsert:
        target.Accessible()->editableTextInterface()->insertText(op.A, op.Text);
        break;
    case TKind::A11yDelete:
        target.Accessible()->editableTextInterface()->deleteText(op.A, op.B);
        break;
    case TKind::A11yReplace:
        target.Accessible()->editableTextInterface()->replaceText(op.A, op.B, op.Text);
        break;
    case TKind::A11ySelect:
        target.Accessible()->textInterface()->setSelection(0, op.A, op.B);
        break;
    case TKind::A11yCursor:
        target.Accessible()->textInterface()->setCursorPosition(op.A);
        break;
    case TKind::A11yScroll:
        target.Accessible()->textInterface()->scrollToSubstring(op.A, op.B);
        break;
    case TKind::A11yRead: {
        QAccessibleTextInterface *text = target.Accessible()->textInterface();
        (void)text->characterRect(op.A);
        (void)text->offsetAtPoint(widget->mapToGlobal(op.Point));
        (void)text->text(op.A, op.A + 5);
        (void)text->characterCount();
        int start = 0;
        int end = 0;
        (void)text->attributes(op.A, &start, &end);
        text->selection(0, &start, &end);
        break;
    }
    case TKind::A11yBoundary: {
        static const std::array<QAccessible::TextBoundaryType, 6> types = {
            QAccessible::CharBoundary,      QAccessible::WordBoundary, QAccessible::SentenceBoundary,
            QAccessible::ParagraphBoundary, QAccessible::LineBoundary, QAccessible::NoBoundary};
        const QAccessible::TextBoundaryType type = types[static_cast<std::size_t>(op.B)];
        QAccessibleTextInterface *text = target.Accessible()->textInterface();
        int start = 0;
        int end = 0;
        if (op.C < 0)
            (void)text->textBeforeOffset(op.A, type, &start, &end);
        else if (op.C > 0)
            (void)text->textAfterOffset(op.A, type, &start, &end);
        else
            (void)text->textAtOffset(op.A, type, &start, &end);
        break;
    }
    case TKind::SetText:
        target.SetText(op.Text);
        break;
    case TKind::Paint: {
        QImage image(widget->size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        widget->render(&image);
        break;
    }
    case TKind::Tick:
        target.Tick(op.A);
        break;
    }
}

}  // namespace memoops
