// Painting a text area: the lines on screen, the selection, the caret and
// its blinking.

#include "ui/Memo.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

// Each shown line's layout is drawn at its origin plus the text rectangle's corner. The part of
// the selection on that line becomes one highlighted format range. The caret is drawn only on the
// line holding Pos_, and only while the widget has focus and the blink phase shows it.
void TMemo::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect area = TextRect();
    // Clipping to the text rectangle keeps lines drawn partly outside it off the frame that the
    // base class has just painted.
    painter.setClipRect(area);
    painter.setPen(palette().color(QPalette::Text));
    const TRange selection = Selection();
    const qsizetype caretLine = Text_.LineOf(Pos_);
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));
    View_.ForEachShown([&](qsizetype line, QTextLayout *layout, QPointF origin) {
        origin += area.topLeft();
        const qsizetype start = Text_.LineStart(line);
        const qsizetype end = Text_.LineEnd(line);
        QList<QTextLayout::FormatRange> selections;
        if (!selection.IsEmpty() && selection.Start <= end && selection.End > start) {
            const int from = View_.ToLayout(line, std::max(selection.Start, start), false);
            const int to = View_.ToLayout(line, std::min(selection.End, end), false);
            // A selection that meets the line only at its end clamps both ends to the same offset,
            // so from equals to and no range is added.
            if (to > from)
                selections.append({from, to - from, selected});
        }
        layout->draw(&painter, origin, selections);
        if (line == caretLine && hasFocus() && CaretShown_)
            layout->drawCursor(&painter, origin, View_.ToLayout(line, Pos_, true), 1);
        return true;
    });
}

// The caret is shown at once, and the timer restarts at half the flash time, so each phase lasts
// half a cycle. Without focus, or with a flash time of zero (no blinking), the timer stops and the
// caret stays shown.
void TMemo::RestartBlink()
{
    CaretShown_ = true;
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0)
        Blink_.start(flash / 2, this);
    else
        Blink_.stop();
    update();
}

void TMemo::timerEvent(QTimerEvent *event)
{
    // The blink and auto-scroll timers both arrive here and are told apart by id. Any other timer
    // goes to the base class.
    if (event->timerId() == Blink_.timerId()) {
        CaretShown_ = !CaretShown_;
        update();
    } else if (event->timerId() == AutoScroll_.timerId()) {
        AutoScrollTick();
    } else {
        QFrame::timerEvent(event);
    }
}

void TMemo::focusInEvent(QFocusEvent *event)
{
    QFrame::focusInEvent(event);
    RestartBlink();
}

void TMemo::focusOutEvent(QFocusEvent *event)
{
    QFrame::focusOutEvent(event);
    // The repaint removes the caret drawn last time, since paintEvent draws none without focus.
    Blink_.stop();
    update();
}
