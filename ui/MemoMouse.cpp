// The mouse, the wheel and drops on a text area.

#include "ui/ErrorBox.h"
#include "ui/Memo.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>

void TMemo::mousePressEvent(QMouseEvent *event)
{
    Guard([&] {
        DropPreedit();
        const QPoint point = event->position().toPoint();
        const qsizetype at = OffsetAt(point);
        if (event->button() == Qt::LeftButton) {
            MayDrag_ = false;
            // On the selection (its ends too): moving on starts a drag.
            if (event->modifiers() != Qt::ShiftModifier && !Selection().IsEmpty() && Selection().Contains(at)) {
                MayDrag_ = true;
                PressPoint_ = point;
                return;
            }
            Selecting_ = true;
            MoveTo(at, event->modifiers() == Qt::ShiftModifier);
            FollowCaret();
        } else if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
            const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
            MoveTo(at, false);
            PasteFrom(text);
        } else if (event->button() == Qt::RightButton) {
            const TRange selection = Selection();
            if (at < selection.Start || at > selection.End)
                MoveTo(at, false);
        }
    });
}

void TMemo::DragAt(QPoint point)
{
    DragPoint_ = point;
    const QRect area = TextRect();
    if (point.y() < area.top() || point.y() > area.bottom()) {
        if (!AutoScroll_.isActive())
            AutoScroll_.start(50, this);
    } else {
        AutoScroll_.stop();
    }
    MoveTo(OffsetAt(point), true);
}

void TMemo::mouseMoveEvent(QMouseEvent *event)
{
    Guard([&] {
        const QPoint point = event->position().toPoint();
        if (MayDrag_ && (event->buttons() & Qt::LeftButton)) {
            if ((point - PressPoint_).manhattanLength() <= QApplication::startDragDistance())
                return;
            const TRange selection = Selection();
            auto *drag = new QDrag(this);
            drag->setMimeData(MimeOfSelection());
            const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
            // Moved elsewhere: the text leaves this area (a move within it
            // is done by the drop).
            if (action == Qt::MoveAction && drag->target() && drag->target() != this && selection.End <= Text_.Size()) {
                const qsizetype anchor = Anchor_;
                const qsizetype position = Pos_;
                Edit(selection.Start, selection.End, QString(), TForm::Block);
                SetX();
                Moved(anchor, position);
            }
            return;
        }
        if (Selecting_ && (event->buttons() & Qt::LeftButton))
            DragAt(point);
    });
}

void TMemo::mouseReleaseEvent(QMouseEvent *event)
{
    Guard([&] {
        if (MayDrag_ && event->button() == Qt::LeftButton) {
            MayDrag_ = false;
            MoveTo(OffsetAt(event->position().toPoint()), false);
        }
        if (Selecting_ && event->button() == Qt::LeftButton) {
            Selecting_ = false;
            AutoScroll_.stop();
            if (!Selection().IsEmpty())
                SelectionChanged();
        }
    });
}

void TMemo::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QFrame::mouseDoubleClickEvent(event);
        return;
    }
    Guard([&] {
        DropPreedit();
        MayDrag_ = false;
        Selecting_ = true;
        SelectWordAt(OffsetAt(event->position().toPoint()));
    });
}

void TMemo::wheelEvent(QWheelEvent *event)
{
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0) {
        event->ignore();
        return;
    }
    Guard([&] { Scroll(-steps * QApplication::wheelScrollLines()); });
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
        History_.Open(at);
        if (event->source() == this && event->dropAction() == Qt::MoveAction) {
            Edit(selection.Start, selection.End, QString(), TForm::Block);
            if (at > selection.End)
                at -= selection.End - selection.Start;
        }
        Place(at, at);
        Edit(at, at, text, TForm::Pasted);
        History_.Close();
        SetX();
        Moved(anchor, position);
        FollowCaret();
        event->acceptProposedAction();
    });
}
