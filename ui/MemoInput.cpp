// Input methods on a text area: composing text shown at the caret, and
// what an input method commits, as Qt's own text areas take it.

#include "ui/ErrorBox.h"
#include "ui/Memo.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>

// What an input method sends: when it puts text in (a commit, a replacement,
// or composing text that changed), the selection goes first; the commit
// replaces what the event names around the caret (left alone where that
// lies outside the text); the composing text then stands at the caret. One
// event is one edit to undo, which puts the caret back where it was.
void TMemo::inputMethodEvent(QInputMethodEvent *event)
{
    Guard([&] {
        const QString commit = TMemoText::Incoming(event->commitString());
        const QString preedit = event->preeditString();
        const bool input = !commit.isEmpty() || preedit != View_.Preedit().Text || event->replacementLength() > 0;
        const qsizetype anchor = Anchor_;
        const qsizetype position = Pos_;
        BeginEdit(Pos_);
        if (input && !Selection().IsEmpty())
            Edit(Selection().Start, Selection().End, QString(), TForm::Block);
        if (!commit.isEmpty() || event->replacementLength() > 0) {
            const auto within = [&](qsizetype offset) { return offset >= 0 && offset <= Text_.Size(); };
            const qsizetype start = within(Pos_ + event->replacementStart()) ? Pos_ + event->replacementStart() : Pos_;
            const qsizetype end =
                within(start + event->replacementLength()) ? start + event->replacementLength() : start;
            Edit(std::min(start, end), std::max(start, end), commit, TForm::Block);
        }
        EndEdit();
        TMemoLayout::TPreedit composing = View_.Preedit();
        if (input)
            composing.Text = preedit;
        composing.At = Pos_;
        composing.Cursor = static_cast<int>(preedit.size());
        for (const QInputMethodEvent::Attribute &attribute : event->attributes()) {
            if (attribute.type == QInputMethodEvent::Cursor)
                composing.Cursor = attribute.start;
        }
        View_.SetPreedit(composing);
        SetX();
        Moved(anchor, position);
        if (!preedit.isEmpty() || !commit.isEmpty() || !event->attributes().isEmpty())
            FollowCaret();
        event->accept();
    });
}

// The composing text goes, as in Qt's areas when the mouse is pressed: the
// input method is asked to commit it, and what it leaves is dropped.
void TMemo::DropPreedit()
{
    if (View_.Preedit().Text.isEmpty())
        return;
    QGuiApplication::inputMethod()->commit();
    View_.SetPreedit({Pos_, {}, 0});
    update();
}

QVariant TMemo::inputMethodQuery(Qt::InputMethodQuery query) const
{
    const qsizetype line = Text_.LineOf(Pos_);
    const qsizetype start = Text_.LineStart(line);
    const qsizetype end = Text_.LineEnd(line);
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImHints:
        return static_cast<int>(Qt::ImhMultiLine);
    case Qt::ImFont:
        return font();
    case Qt::ImCursorRectangle: {
        const QRect character = CharacterRect(Pos_);
        return QRect(character.topLeft(), QSize(1, character.height()));
    }
    case Qt::ImAnchorRectangle: {
        const QRect character = CharacterRect(Anchor_);
        return QRect(character.topLeft(), QSize(1, character.height()));
    }
    case Qt::ImCursorPosition:
        return static_cast<int>(Pos_ - start);
    case Qt::ImAnchorPosition:
        return static_cast<int>(std::clamp(Anchor_, start, end) - start);
    case Qt::ImAbsolutePosition:
        return static_cast<qlonglong>(Pos_);
    case Qt::ImSurroundingText:
        return Text_.LineText(line);
    case Qt::ImTextBeforeCursor:
        return Text_.Slice(start, Pos_);
    case Qt::ImTextAfterCursor:
        return Text_.Slice(Pos_, end);
    case Qt::ImCurrentSelection: {
        // The part of the selection on the caret's line: what an input
        // method can use, however much is selected.
        const TRange selection = Selection();
        return Text_.Slice(std::clamp(selection.Start, start, end), std::clamp(selection.End, start, end));
    }
    case Qt::ImReadOnly:
        return false;
    default:
        return QFrame::inputMethodQuery(query);
    }
}
