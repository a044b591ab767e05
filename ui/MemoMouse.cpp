// The mouse, the wheel and drops on a text area.

#include "ui/ErrorBox.h"
#include "ui/Memo.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QInputMethod>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTextLayout>

#include <algorithm>
#include <cstdlib>

namespace {

// What Qt's text areas take as the end of a word, besides white space.
bool IsWordSeparator(QChar c)
{
    static const QString separators = QStringLiteral("!\"#$%&'()*+,-./:;<=>?@[\\]^`{|}~");
    return separators.contains(c);
}

bool IsSpace(QChar c)
{
    return c.isSpace();
}

}  // namespace

// The frame around the text takes no part in the mouse's work, as the frame
// of Qt's areas leaves it to the window.
//
// A press of the left button places the caret (Shift: extends the
// selection, by lines after a triple click, by words after a double click);
// on the selection, a drag may start. Within a double click's time and
// place, a press selects the line. Other buttons leave the caret and the
// selection be (the context menu then copies the selection).
void TMemo::mousePressEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    DragPoint_ = point;
    if (!TextRect().contains(point)) {
        event->ignore();
        return;
    }
    Guard([&] {
        // Where it was pressed, in the text's coordinates then (as Qt's
        // areas keep it, whatever the view does after).
        const QPointF document = DocumentPoint(point);
        Pressed_ = document.toPoint();
        MayDrag_ = false;
        if (ForInputMethod(point, false))
            return;
        if (event->button() != Qt::LeftButton) {
            event->ignore();
            return;
        }
        Selecting_ = true;
        DropPreedit();
        if (TripleClick_.isActive() &&
            (document - DoubleClicked_).toPoint().manhattanLength() < QApplication::startDragDistance()) {
            TripleClick_.stop();
            SelectLineAt(Pos_);
            FollowCaret();
            return;
        }
        const qsizetype at = View_.HitTest(document);
        if (event->modifiers() == Qt::ShiftModifier) {
            if (!ClickedLine_.IsEmpty())
                ExtendByLines(at);
            else if (!Word_.IsEmpty())
                ExtendByWords(at, point.x() - TextRect().left());
            else
                MoveTo(at, true);
        } else {
            if (!Selection().IsEmpty() && Selection().Contains(at)) {
                MayDrag_ = true;
                return;
            }
            MoveTo(at, false);
            Word_ = {};
            ClickedLine_ = {};
        }
        FollowCaret();
    });
}

void TMemo::mouseMoveEvent(QMouseEvent *event)
{
    Guard([&] { MouseMoved(event->position().toPoint(), event->buttons()); });
}

// With the left button held, the mouse extends the selection (by lines or
// words after a triple or double click), or starts a drag from the
// selection pressed; out of the area, the view moves by itself
// (AutoScrollTick).
void TMemo::MouseMoved(QPoint point, Qt::MouseButtons buttons)
{
    DragPoint_ = point;
    DragOver_ = false;
    if (!(buttons & Qt::LeftButton))
        return;
    if (MayDrag_) {
        if ((DocumentPoint(point).toPoint() - Pressed_).manhattanLength() > QApplication::startDragDistance()) {
            // The button is up when a drag is over: nothing goes on moving.
            StartDrag();
            return;
        }
    } else {
        // Moved off the place pressed while an input method composes: the
        // composing text goes, and the selection starts from that place.
        const QPointF document = DocumentPoint(point);
        const QPointF pressed = Pressed_;
        qsizetype at = std::min(View_.HitTest(document, true), Text_.Size());
        if (!View_.Preedit().Text.isEmpty() && at != View_.HitTest(pressed, true)) {
            DropPreedit();
            at = View_.HitTest(document);
            const qsizetype wasAnchor = Anchor_;
            const qsizetype wasAt = Pos_;
            const qsizetype start = View_.HitTest(pressed);
            Place(start, start);
            Word_ = {};
            ClickedLine_ = {};
            SetX();
            Moved(wasAnchor, wasAt);
        }
        if (!ClickedLine_.IsEmpty())
            ExtendByLines(at);
        else if (!Word_.IsEmpty())
            ExtendByWords(at, point.x() - TextRect().left());
        else if (Selecting_ && View_.Preedit().Text.isEmpty())
            MoveTo(at, true);
    }
    if (TextRect().contains(point))
        AutoScroll_.stop();
    else if (!AutoScroll_.isActive())
        AutoScroll_.start(100, this);
}

// The selection goes out as a drag, to be moved unless the user asks for a
// copy. Moved elsewhere (the other area, another program), it leaves; moved
// within the area, the drop has already taken it from its place.
void TMemo::StartDrag()
{
    Selecting_ = false;
    const QPointer<TMemo> self(this);
    auto *drag = new QDrag(this);
    drag->setMimeData(MimeOfSelection());
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    if (self && action == Qt::MoveAction)
        DeleteSelection();
}

// A release ends selecting (any button let go does, as in Qt's areas);
// the middle button, let go where nothing was being selected, pastes X11's
// primary selection there.
void TMemo::mouseReleaseEvent(QMouseEvent *event)
{
    Guard([&] {
        const QPoint point = event->position().toPoint();
        DragPoint_ = point;
        if (ForInputMethod(point, true)) {
            StopAutoScroll();
            return;
        }
        if (MayDrag_ && event->button() == Qt::LeftButton) {
            Selecting_ = false;
            MoveTo(View_.HitTest(DocumentPoint(point)), false);
        }
        if (Selecting_) {
            Selecting_ = false;
            if (!Selection().IsEmpty())
                SelectionChanged();
        } else if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
            const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
            MoveTo(View_.HitTest(DocumentPoint(point)), false);
            PasteFrom(text);
        }
        StopAutoScroll();
    });
}

// Let go after the mouse left the area: the caret comes into view.
void TMemo::StopAutoScroll()
{
    if (AutoScroll_.isActive()) {
        AutoScroll_.stop();
        FollowCaret();
    }
}

// A point of the area measured from the top line's top.
QPointF TMemo::DocumentPoint(QPoint point) const
{
    return QPointF(point - TextRect().topLeft()) + QPointF(0, View_.VerticalOffset());
}

// A press or a release on the composing text is the input method's (as Qt's
// areas hit it: in the composing text, or as far past the caret as it is
// long).
bool TMemo::ForInputMethod(QPoint point, bool release) const
{
    const TMemoLayout::TPreedit &preedit = View_.Preedit();
    if (preedit.Text.isEmpty())
        return false;
    const qsizetype at = View_.OffsetAt(point - TextRect().topLeft(), true) - Pos_;
    if (at < 0 || at > preedit.Text.size())
        return false;
    if (release)
        QGuiApplication::inputMethod()->invokeAction(QInputMethod::Click, static_cast<int>(at));
    return true;
}

// A double click selects the word under the mouse, as Qt's areas find it:
// from the word's start to its end, separators taken together.
void TMemo::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    if (!TextRect().contains(point)) {
        event->ignore();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QFrame::mouseDoubleClickEvent(event);
        return;
    }
    Guard([&] {
        DragPoint_ = point;
        MayDrag_ = false;
        const QPointF document = DocumentPoint(point);
        DropPreedit();
        SelectWordAt(View_.HitTest(document));
        DoubleClicked_ = document;
        TripleClick_.start(QApplication::doubleClickInterval(), this);
    });
}

void TMemo::SelectWordAt(qsizetype offset)
{
    const qsizetype wasAnchor = Anchor_;
    const qsizetype wasAt = Pos_;
    Place(offset, offset);
    if (View_.Row(View_.PlaceOf(offset, false)).textLength() > 0) {
        qsizetype start = offset;
        StartOfWord(start);
        qsizetype end = start;
        EndOfWord(end);
        Place(start, end);
    }
    Word_ = {Anchor_, Pos_};
    SetX();
    Moved(wasAnchor, wasAt);
}

// Moves offset to the start of its word; false where it stays.
bool TMemo::StartOfWord(qsizetype &offset) const
{
    const qsizetype line = Text_.LineOf(offset);
    const qsizetype start = Text_.LineStart(line);
    const qsizetype end = Text_.LineEnd(line);
    if (offset == start)
        return false;
    const QString &text = Text_.Text();
    if (offset == end && (IsSpace(text.at(offset - 1)) || IsWordSeparator(text.at(offset - 1))))
        return false;
    // (Looked for from the character after: a word's start is found from
    // within it, and counts as a move, as in Qt's areas.)
    const qsizetype from = offset < end ? offset + 1 : offset;
    const qsizetype target = PreviousPosition(from, true);
    offset = target;
    return target != from;
}

// Moves offset to the end of its word (or of a run of separators); false
// where it stays.
bool TMemo::EndOfWord(qsizetype &offset) const
{
    const qsizetype end = Text_.LineEnd(Text_.LineOf(offset));
    if (offset >= end)
        return false;
    const QString &text = Text_.Text();
    qsizetype at = offset;
    if (IsWordSeparator(text.at(at))) {
        for (++at; at < end && IsWordSeparator(text.at(at)); ++at) {
        }
    } else {
        for (; at < end && !IsSpace(text.at(at)) && !IsWordSeparator(text.at(at)); ++at) {
        }
    }
    const bool moved = at != offset;
    offset = at;
    return moved;
}

// After a double click, the mouse at offset (and x in the area) extends the
// selection by whole words: the word clicked stays selected, the word under
// the mouse is taken to whichever of its ends the mouse is nearer.
void TMemo::ExtendByWords(qsizetype offset, qreal x)
{
    const qsizetype wasAnchor = Anchor_;
    const qsizetype wasAt = Pos_;
    const qsizetype wordStart = std::min(Word_.Anchor, Word_.Position);
    const qsizetype wordEnd = std::max(Word_.Anchor, Word_.Position);
    if (offset >= wordStart && offset <= wordEnd) {
        Place(Word_.Anchor, Word_.Position);
        SetX();
        Moved(wasAnchor, wasAt);
        FollowCaret();
        return;
    }
    qsizetype start = offset;
    if (!StartOfWord(start))
        return;
    const qsizetype line = Text_.LineOf(start);
    const qsizetype lineStart = Text_.LineStart(line);
    QTextLayout *layout = View_.Layout(line);
    const QTextLine row = layout->lineForTextPosition(static_cast<int>(start - lineStart));
    if (!row.isValid())
        return;
    const qreal startX = row.cursorToX(static_cast<int>(start - lineStart)) + TMemoLayout::kMargin;
    qsizetype end = start;
    if (!EndOfWord(end))
        return;
    const QTextLine endRow = layout->lineForTextPosition(static_cast<int>(end - lineStart));
    if (endRow.textStart() != row.textStart() || end == start)
        return;
    const qreal endX = row.cursorToX(static_cast<int>(end - lineStart)) + TMemoLayout::kMargin;
    if (x < startX || x > endX)
        return;
    const qsizetype anchor = offset < Word_.Position ? wordEnd : wordStart;
    const qsizetype position = x - startX < endX - x ? start : end;
    Place(anchor, position);
    SetX();
    Moved(wasAnchor, wasAt);
}

// A triple click selects the caret's line with its line break.
void TMemo::SelectLineAt(qsizetype offset)
{
    const qsizetype wasAnchor = Anchor_;
    const qsizetype wasAt = Pos_;
    const qsizetype line = Text_.LineOf(offset);
    Place(Text_.LineStart(line), line + 1 < Text_.LineCount() ? Text_.LineStart(line + 1) : Text_.Size());
    ClickedLine_ = {Anchor_, Pos_};
    SetX();
    Moved(wasAnchor, wasAt);
}

// After a triple click, the mouse at offset extends the selection by whole
// lines: the line clicked stays selected, with every line up to the
// mouse's.
void TMemo::ExtendByLines(qsizetype offset)
{
    const qsizetype wasAnchor = Anchor_;
    const qsizetype wasAt = Pos_;
    const qsizetype start = std::min(ClickedLine_.Anchor, ClickedLine_.Position);
    const qsizetype end = std::max(ClickedLine_.Anchor, ClickedLine_.Position);
    if (offset >= start && offset <= end) {
        Place(ClickedLine_.Anchor, ClickedLine_.Position);
        SetX();
        Moved(wasAnchor, wasAt);
        FollowCaret();
        return;
    }
    const qsizetype line = Text_.LineOf(offset);
    if (offset < start)
        Place(end, Text_.LineStart(line));
    else
        Place(start, line + 1 < Text_.LineCount() ? Text_.LineStart(line + 1) : Text_.Size());
    SetX();
    Moved(wasAnchor, wasAt);
}

// The wheel moves the view by the system's number of rows a notch (a page
// with Ctrl or Shift), at most a page at a time, as Qt's areas move. What
// turns by less than a row (touchpads, fine wheels) adds up until it makes
// one, for as long as the wheel turns the same way and the view can move.
void TMemo::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    if (std::abs(delta.x()) > std::abs(delta.y()) || !TextRect().contains(event->position().toPoint())) {
        event->ignore();
        return;
    }
    bool moved = false;
    Guard([&] {
        const qreal notches = delta.y() / 120.0;
        const int page = View_.PageRows();
        int rows = 0;
        if (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) {
            rows = std::clamp(static_cast<int>(notches * page), -page, page);
            WheelRest_ = 0;
        } else {
            if (WheelRest_ != 0 && notches / WheelRest_ < 0)
                WheelRest_ = 0;
            WheelRest_ += static_cast<float>(QApplication::wheelScrollLines() * notches);
            rows = std::clamp(static_cast<int>(WheelRest_), -page, page);
            WheelRest_ -= static_cast<float>(static_cast<int>(WheelRest_));
            if (rows == 0) {
                // Less than a row so far: kept while the view can go that way.
                moved = (WheelRest_ < 0 && View_.Top() < View_.LastPageTop()) ||
                        (WheelRest_ > 0 && !(View_.Top() == TPlace{}));
                if (!moved)
                    WheelRest_ = 0;
                return;
            }
        }
        const TPlace before = View_.Top();
        Scroll(-rows);
        moved = !(View_.Top() == before);
        if (!moved)
            WheelRest_ = 0;
    });
    event->setAccepted(moved);
}

// While the left button is held out of the area, the view moves a row a
// step, the selection following the mouse, the steps the quicker the
// farther the mouse is (as Qt's areas time them: 4,900 ms over the square
// of the distance in pixels, 100 ms at most). While text is dragged over
// the area, near its edges the view moves the same way.
void TMemo::AutoScrollTick()
{
    Guard([&] {
        QRect visible = TextRect();
        QPoint point = DragPoint_;
        if (DragOver_) {
            point = DragOverPoint_;
            const int x = std::min(visible.width() / 3, 20);
            const int y = std::min(visible.height() / 3, 20);
            visible.adjust(x, y, -x, -y);
        } else {
            MouseMoved(point, Qt::LeftButton);
        }
        const int dy = std::max(point.y() - visible.top(), visible.bottom() - point.y()) - visible.height();
        const int dx = std::max(point.x() - visible.left(), visible.right() - point.x()) - visible.width();
        const int distance = std::max(dx, dy);
        if (distance < 0)
            return;
        const int far = std::max(distance, 7);
        AutoScroll_.start(4900 / (far * far), this);
        if (dy > 0)
            Scroll(point.y() < visible.center().y() ? -1 : 1);
    });
}

// ---- Dragging text in ------------------------------------------------------------

namespace {

bool Droppable(const QMimeData *data)
{
    return data && data->hasText() && !data->text().isEmpty();
}

}  // namespace

void TMemo::dragEnterEvent(QDragEnterEvent *event)
{
    if (!Droppable(event->mimeData())) {
        event->ignore();
        return;
    }
    DragOver_ = true;
    DropAt_ = -1;
    event->acceptProposedAction();
}

// While text is dragged over the area, the place it would drop at is drawn
// as a caret.
void TMemo::dragMoveEvent(QDragMoveEvent *event)
{
    DragOverPoint_ = event->position().toPoint();
    if (!AutoScroll_.isActive())
        AutoScroll_.start(100, this);
    if (!Droppable(event->mimeData())) {
        event->ignore();
        return;
    }
    Guard([&] {
        const qsizetype at = OffsetAt(DragOverPoint_);
        if (at != DropAt_) {
            DropAt_ = at;
            update();
        }
    });
    event->acceptProposedAction();
}

void TMemo::dragLeaveEvent(QDragLeaveEvent *event)
{
    DragOver_ = false;
    AutoScroll_.stop();
    DropAt_ = -1;
    update();
    QFrame::dragLeaveEvent(event);
}

// Text dropped goes in where it falls, the caret after it; moved within the
// area, it is taken from its place and put there, one edit to undo.
void TMemo::dropEvent(QDropEvent *event)
{
    DragOver_ = false;
    AutoScroll_.stop();
    DropAt_ = -1;
    update();
    if (!Droppable(event->mimeData())) {
        event->ignore();
        return;
    }
    Guard([&] {
        const QString text = TMemoText::Incoming(event->mimeData()->text());
        qsizetype at = OffsetAt(event->position().toPoint());
        const TRange selection = Selection();
        const qsizetype anchor = Anchor_;
        const qsizetype position = Pos_;
        BeginEdit(at);
        if (event->source() == this && event->dropAction() == Qt::MoveAction) {
            Edit(selection.Start, selection.End, QString(), TForm::Block);
            if (at > selection.End)
                at -= selection.End - selection.Start;
            else if (at > selection.Start)
                at = selection.Start;
        }
        Place(at, at);
        Edit(at, at, text, TForm::Pasted);
        EndEdit();
        SetX();
        Moved(anchor, position);
        FollowCaret();
        event->acceptProposedAction();
    });
}

// The place a drag would drop at, drawn as a caret where it is on screen.
void TMemo::PaintDropCaret(QPainter &painter) const
{
    if (DropAt_ < 0 || DropAt_ > Text_.Size())
        return;
    const qsizetype dropLine = Text_.LineOf(DropAt_);
    const QPoint area = TextRect().topLeft();
    View_.ForEachShown([&](qsizetype line, QTextLayout *layout, QPointF origin) {
        if (line == dropLine)
            layout->drawCursor(&painter, origin + area, View_.ToLayout(line, DropAt_, false), 1);
        return line < dropLine;
    });
}
