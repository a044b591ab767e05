// The mouse, the wheel and drops on a text area.

#include "ui/ErrorBox.h"
#include "ui/Memo.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QInputMethod>
#include <QMimeData>
#include <QMouseEvent>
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

// A press of the left button places the caret (Shift: extends the selection,
// by words after a double click); on the selection, a drag may start.
void TMemo::mousePressEvent(QMouseEvent *event)
{
    Guard([&] {
        const QPoint point = event->position().toPoint();
        // Where it was pressed, in the text's coordinates then (as Qt's
        // areas keep it, whatever the view does after).
        Pressed_ = DocumentPoint(point).toPoint();
        MayDrag_ = false;
        if (ForInputMethod(point, false))
            return;
        if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
            const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
            MoveTo(OffsetAt(point), false);
            PasteFrom(text);
            return;
        }
        if (event->button() == Qt::RightButton) {
            const qsizetype at = OffsetAt(point);
            const TRange selection = Selection();
            if (at < selection.Start || at > selection.End)
                MoveTo(at, false);
            return;
        }
        if (event->button() != Qt::LeftButton)
            return;
        Selecting_ = true;
        const QPointF document = DocumentPoint(point);
        DropPreedit();
        const qsizetype at = View_.HitTest(document);
        if (event->modifiers() == Qt::ShiftModifier) {
            if (!Word_.IsEmpty())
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
        }
        FollowCaret();
    });
}

void TMemo::mouseMoveEvent(QMouseEvent *event)
{
    Guard([&] {
        const QPoint point = event->position().toPoint();
        if (!(event->buttons() & Qt::LeftButton))
            return;
        // Out of the area, the view moves by itself (MemoPaint.cpp's timer).
        DragPoint_ = point;
        if (TextRect().contains(point))
            AutoScroll_.stop();
        else if (!AutoScroll_.isActive())
            AutoScroll_.start(50, this);
        if (MayDrag_) {
            if ((DocumentPoint(point).toPoint() - Pressed_).manhattanLength() > QApplication::startDragDistance())
                StartDrag();
            return;
        }
        // Moved off the place pressed while an input method composes: the
        // composing text goes, and the selection starts from that place.
        const QPoint origin = TextRect().topLeft();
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
            SetX();
            Moved(wasAnchor, wasAt);
        }
        if (!Word_.IsEmpty())
            ExtendByWords(at, point.x() - origin.x());
        else if (Selecting_ && View_.Preedit().Text.isEmpty())
            MoveTo(at, true);
    });
}

// The selection goes out as a drag; moved to another program, it leaves.
void TMemo::StartDrag()
{
    Selecting_ = false;
    const TRange selection = Selection();
    auto *drag = new QDrag(this);
    drag->setMimeData(MimeOfSelection());
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    if (action == Qt::MoveAction && drag->target() && drag->target() != this && selection.End <= Text_.Size()) {
        const qsizetype anchor = Anchor_;
        const qsizetype position = Pos_;
        Edit(selection.Start, selection.End, QString(), TForm::Block);
        SetX();
        Moved(anchor, position);
    }
}

void TMemo::mouseReleaseEvent(QMouseEvent *event)
{
    Guard([&] {
        if (ForInputMethod(event->position().toPoint(), true)) {
            StopAutoScroll();
            return;
        }
        if (MayDrag_ && event->button() == Qt::LeftButton) {
            Selecting_ = false;
            MoveTo(View_.HitTest(DocumentPoint(event->position().toPoint())), false);
        }
        // Any button let go ends the selecting (as in Qt's areas).
        if (Selecting_) {
            Selecting_ = false;
            if (!Selection().IsEmpty())
                SelectionChanged();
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
    if (event->button() != Qt::LeftButton) {
        QFrame::mouseDoubleClickEvent(event);
        return;
    }
    Guard([&] {
        MayDrag_ = false;
        const QPointF document = DocumentPoint(event->position().toPoint());
        DropPreedit();
        SelectWordAt(View_.HitTest(document));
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

// The wheel moves the view by the system's number of rows a notch (a page
// with Ctrl or Shift), at most a page at a time, as Qt's areas move.
void TMemo::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    const qreal notches = delta.y() / 120.0;
    const bool byPage = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
    if (std::abs(delta.x()) > std::abs(delta.y()) || (!byPage && std::abs(delta.y()) < 120)) {
        event->ignore();
        return;
    }
    Guard([&] {
        const int page = View_.PageRows();
        const int rows =
            byPage ? static_cast<int>(notches * page) : static_cast<int>(notches * QApplication::wheelScrollLines());
        Scroll(-std::clamp(rows, -page, page));
    });
    event->accept();
}

// While the mouse selects above or below the area, the view moves a row at
// a time and the selection with it.
void TMemo::AutoScrollTick()
{
    Guard([&] {
        Scroll(DragPoint_.y() < TextRect().top() ? -1 : 1);
        MoveTo(OffsetAt(DragPoint_), true);
    });
}

// ---- Dragging text in ------------------------------------------------------------

void TMemo::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
}

void TMemo::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
}

// Text dropped goes in where it falls, the caret after it; a move within the
// area takes it from its place and puts it there, one edit to undo.
void TMemo::dropEvent(QDropEvent *event)
{
    Guard([&] {
        const QString text = TMemoText::Incoming(event->mimeData()->text());
        qsizetype at = OffsetAt(event->position().toPoint());
        const TRange selection = Selection();
        const qsizetype anchor = Anchor_;
        const qsizetype position = Pos_;
        if (event->source() == this && at >= selection.Start && at <= selection.End) {
            event->ignore();
            return;
        }
        BeginEdit(at);
        if (event->source() == this && event->dropAction() == Qt::MoveAction) {
            Edit(selection.Start, selection.End, QString(), TForm::Block);
            if (at > selection.End)
                at -= selection.End - selection.Start;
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
