// The keys of a text area: a key becomes an intent (what the user asks for,
// whatever the key's binding on this system), and the intent one move of the
// caret or one edit.

#include "ui/ErrorBox.h"
#include "ui/Memo.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Text a key event types, as Qt's text areas take it: its first character
// decides. Formatting characters always; nothing with Ctrl or Ctrl+Shift
// alone (AltGr, reported as Ctrl+Alt, types); printable characters, private
// use, a surrogate pair and the tab character. A line break is typed by
// Enter, not as text.
bool IsTyping(const QKeyEvent *event)
{
    const QString text = event->text();
    if (text.isEmpty() || event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)
        return false;
    const QChar c = text.at(0);
    if (c.category() == QChar::Other_Format)
        return true;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    return c.isPrint() || c.category() == QChar::Other_PrivateUse ||
           (c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate()) || c == u'\t';
}

}  // namespace

// The keys, in the order Qt's text areas look at them: the first binding a
// key matches decides.
TMemo::TIntent TMemo::IntentOf(const QKeyEvent *event)
{
    struct TBinding {
        QKeySequence::StandardKey Key;
        TIntent Intent;
    };
    // The view's own keys, then selecting all and copying, then the moves.
    static const auto first = std::to_array<TBinding>({
        {QKeySequence::SelectPreviousPage, {TAction::Move, TMove::PageUp, true}},
        {QKeySequence::SelectNextPage, {TAction::Move, TMove::PageDown, true}},
        {QKeySequence::MoveToPreviousPage, {TAction::Move, TMove::PageUp}},
        {QKeySequence::MoveToNextPage, {TAction::Move, TMove::PageDown}},
        {QKeySequence::SelectAll, {TAction::SelectAll}},
        {QKeySequence::Copy, {TAction::Copy}},
        {QKeySequence::MoveToNextChar, {TAction::Move, TMove::Right}},
        {QKeySequence::MoveToPreviousChar, {TAction::Move, TMove::Left}},
        {QKeySequence::SelectNextChar, {TAction::Move, TMove::Right, true}},
        {QKeySequence::SelectPreviousChar, {TAction::Move, TMove::Left, true}},
        {QKeySequence::SelectNextWord, {TAction::Move, TMove::WordRight, true}},
        {QKeySequence::SelectPreviousWord, {TAction::Move, TMove::WordLeft, true}},
        {QKeySequence::SelectStartOfLine, {TAction::Move, TMove::RowStart, true}},
        {QKeySequence::SelectEndOfLine, {TAction::Move, TMove::RowEnd, true}},
        {QKeySequence::SelectStartOfBlock, {TAction::Move, TMove::LineStart, true}},
        {QKeySequence::SelectEndOfBlock, {TAction::Move, TMove::LineEnd, true}},
        {QKeySequence::SelectStartOfDocument, {TAction::Move, TMove::Start, true}},
        {QKeySequence::SelectEndOfDocument, {TAction::Move, TMove::End, true}},
        {QKeySequence::SelectPreviousLine, {TAction::Move, TMove::Up, true}},
        {QKeySequence::SelectNextLine, {TAction::Move, TMove::Down, true}},
        {QKeySequence::MoveToNextWord, {TAction::Move, TMove::WordRight}},
        {QKeySequence::MoveToPreviousWord, {TAction::Move, TMove::WordLeft}},
        {QKeySequence::MoveToEndOfBlock, {TAction::Move, TMove::LineEnd}},
        {QKeySequence::MoveToStartOfBlock, {TAction::Move, TMove::LineStart}},
        {QKeySequence::MoveToNextLine, {TAction::Move, TMove::Down}},
        {QKeySequence::MoveToPreviousLine, {TAction::Move, TMove::Up}},
        {QKeySequence::MoveToStartOfLine, {TAction::Move, TMove::RowStart}},
        {QKeySequence::MoveToEndOfLine, {TAction::Move, TMove::RowEnd}},
        {QKeySequence::MoveToStartOfDocument, {TAction::Move, TMove::Start}},
        {QKeySequence::MoveToEndOfDocument, {TAction::Move, TMove::End}},
    });
    // The edits. (Shift+Enter puts in a line break too, not U+2028 as in
    // Qt's areas: what is copied is the text as it stands, and a line
    // separator in the code would be a character nobody meant to type.)
    static const auto then = std::to_array<TBinding>({
        {QKeySequence::InsertParagraphSeparator, {TAction::Break}},
        {QKeySequence::InsertLineSeparator, {TAction::Break}},
        {QKeySequence::Undo, {TAction::Undo}},
        {QKeySequence::Redo, {TAction::Redo}},
        {QKeySequence::Cut, {TAction::Cut}},
        {QKeySequence::Paste, {TAction::Paste}},
        {QKeySequence::Delete, {TAction::DeleteNext}},
        {QKeySequence::Backspace, {TAction::DeletePrevious}},
        {QKeySequence::DeleteEndOfWord, {TAction::DeleteNextWord}},
        {QKeySequence::DeleteStartOfWord, {TAction::DeletePreviousWord}},
        {QKeySequence::DeleteEndOfLine, {TAction::DeleteToLineEnd}},
    });
    for (const TBinding &binding : first) {
        if (event->matches(binding.Key))
            return binding.Intent;
    }
    // Backspace alone or with Shift, whatever the bindings say.
    if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier))
        return {TAction::DeletePrevious};
    for (const TBinding &binding : then) {
        if (event->matches(binding.Key))
            return binding.Intent;
    }
    if (IsTyping(event))
        return {TAction::Type};
    return {};
}

void TMemo::keyPressEvent(QKeyEvent *event)
{
    const TIntent intent = IntentOf(event);
    if (intent.Action == TAction::None) {
        event->ignore();
        return;
    }
    Guard([&] {
        Perform(intent, event);
        // Every key the area takes brings the caret into view, but for
        // selecting all and copying (as in Qt's areas).
        if (intent.Action != TAction::SelectAll && intent.Action != TAction::Copy)
            FollowCaret();
    });
    event->accept();
}

void TMemo::Perform(const TIntent &intent, const QKeyEvent *event)
{
    const TRange selection = Selection();
    const auto deleteTo = [&](qsizetype target, TForm form) {
        const qsizetype anchor = Anchor_;
        const qsizetype position = Pos_;
        Edit(std::min(target, Pos_), std::max(target, Pos_), QString(), form);
        SetX();
        Moved(anchor, position);
        FollowCaret();
        RestartBlink();
    };
    switch (intent.Action) {
    case TAction::None:
        return;
    case TAction::Move:
        MoveBy(intent.Move, intent.Select);
        return;
    case TAction::Undo:
        undo();
        return;
    case TAction::Redo:
        redo();
        return;
    case TAction::Cut:
        cut();
        return;
    case TAction::Copy:
        copy();
        return;
    case TAction::Paste:
        PasteFrom(QGuiApplication::clipboard()->text());
        return;
    case TAction::SelectAll:
        selectAll();
        return;
    case TAction::DeleteNext:
        if (!selection.IsEmpty())
            deleteTo(Anchor_, TForm::Block);
        else
            deleteTo(NextPosition(Pos_, false), TForm::Deleted);
        return;
    case TAction::DeletePrevious:
        if (!selection.IsEmpty())
            deleteTo(Anchor_, TForm::Block);
        else
            deleteTo(Pos_ - Text_.CharBefore(Pos_), TForm::Deleted);
        return;
    case TAction::DeleteNextWord:
        deleteTo(selection.IsEmpty() ? NextPosition(Pos_, true) : Anchor_, TForm::Block);
        return;
    case TAction::DeletePreviousWord:
        deleteTo(selection.IsEmpty() ? PreviousPosition(Pos_, true) : Anchor_, TForm::Block);
        return;
    case TAction::DeleteToLineEnd: {
        const qsizetype end = Text_.LineEnd(Text_.LineOf(Pos_));
        deleteTo(selection.IsEmpty() ? (Pos_ == end ? std::min(Pos_ + 1, Text_.Size()) : end) : Anchor_, TForm::Block);
        return;
    }
    case TAction::Break:
        InsertTyped(QStringLiteral("\n"), TForm::Break);
        return;
    case TAction::Type:
        InsertTyped(TMemoText::Incoming(event->text()), TForm::Typed);
        return;
    }
}

// ---- Moves ----------------------------------------------------------------------

void TMemo::MoveBy(TMove move, bool select)
{
    // Shift+Down on the last row selects to the end of the text, Shift+Up on
    // the first to its start, as in Qt's areas.
    if (select && (move == TMove::Down || move == TMove::Up) && OnEdgeRow(move == TMove::Down))
        move = move == TMove::Down ? TMove::End : TMove::Start;
    const qsizetype target = Target(move, select);
    const qreal goal = GoalX_;
    const bool vertical = move == TMove::Up || move == TMove::Down || move == TMove::PageUp || move == TMove::PageDown;
    // Up and down that cannot go further leave the caret and the selection
    // as they are, as in Qt's areas. (An arrow that finds a row but lands
    // where the caret stands, as at the end of a right-to-left line, is a
    // move: without Shift it ends the selection, as in Qt's areas.)
    const bool arrow = move == TMove::Up || move == TMove::Down;
    if (vertical && target == Pos_ && (!arrow || OnEdgeRow(move == TMove::Down))) {
        FollowCaret();
        return;
    }
    MoveTo(target, select);
    // Up and down keep the x they started from.
    if (vertical)
        GoalX_ = goal;
    if (move == TMove::PageUp || move == TMove::PageDown)
        PageYKept_ = true;
    FollowCaret();
}

// Where a move takes the caret from where it is.
qsizetype TMemo::Target(TMove move, bool select)
{
    const TRange selection = Selection();
    // Right goes forwards through the text and Left backwards, but in a line
    // that runs right to left, the other way round: the arrow points the way
    // the caret goes in the line's own direction. Within a run of the other
    // direction inside it, the caret still goes through the text in that
    // order, as in Qt's areas (which move logically, not by what is drawn).
    const bool arrow =
        move == TMove::Right || move == TMove::Left || move == TMove::WordRight || move == TMove::WordLeft;
    const bool forward =
        arrow && ((move == TMove::Right || move == TMove::WordRight) != Text_.IsRightToLeft(Text_.LineOf(Pos_)));
    switch (move) {
    case TMove::Right:
    case TMove::Left:
        if (!select && !selection.IsEmpty())
            return forward ? selection.End : selection.Start;
        return forward ? NextPosition(Pos_, false) : PreviousPosition(Pos_, false);
    case TMove::WordRight:
    case TMove::WordLeft:
        return forward ? NextPosition(Pos_, true) : PreviousPosition(Pos_, true);
    case TMove::Down:
        return VerticalMove(Pos_, 1);
    case TMove::Up:
        return VerticalMove(Pos_, -1);
    case TMove::PageDown:
        return PageMove(true);
    case TMove::PageUp:
        return PageMove(false);
    case TMove::RowStart:
        return View_.RowStart(View_.PlaceOf(Pos_, true));
    case TMove::RowEnd:
        return View_.RowEnd(View_.PlaceOf(Pos_, true));
    case TMove::LineStart:
        return Text_.LineStart(Text_.LineOf(Pos_));
    case TMove::LineEnd:
        return Text_.LineEnd(Text_.LineOf(Pos_));
    case TMove::Start:
        return 0;
    case TMove::End:
        return Text_.Size();
    }
    return Pos_;
}

qsizetype TMemo::NextPosition(qsizetype offset, bool words) const
{
    const qsizetype line = Text_.LineOf(offset);
    if (offset >= Text_.LineEnd(line))
        return std::min(offset + 1, Text_.Size());
    const int column = static_cast<int>(offset - Text_.LineStart(line));
    return Text_.LineStart(line) +
           View_.Plain(line)->nextCursorPosition(column, words ? QTextLayout::SkipWords : QTextLayout::SkipCharacters);
}

qsizetype TMemo::PreviousPosition(qsizetype offset, bool words) const
{
    const qsizetype line = Text_.LineOf(offset);
    const qsizetype start = Text_.LineStart(line);
    if (offset <= start)
        return std::max<qsizetype>(offset - 1, 0);
    const int column = static_cast<int>(offset - start);
    return start + View_.Plain(line)->previousCursorPosition(column, words ? QTextLayout::SkipWords
                                                                           : QTextLayout::SkipCharacters);
}

qsizetype TMemo::VerticalMove(qsizetype offset, int rows)
{
    TPlace place = View_.PlaceOf(offset, offset == Pos_);
    if (std::isnan(GoalX_)) {
        const int column = static_cast<int>(offset - Text_.LineStart(place.Line));
        GoalX_ = View_.Layout(place.Line)->lineForTextPosition(column).cursorToX(column);
    }
    // An arrow on the first or last row stays where it is, as in Qt's areas.
    if ((rows > 0 && !View_.Next(place)) || (rows < 0 && !View_.Previous(place)))
        return offset;
    for (; rows > 1 && View_.Next(place); --rows) {
    }
    for (; rows < -1 && View_.Previous(place); ++rows) {
    }
    return View_.FromLayout(place.Line, View_.Row(place).xToCursor(GoalX_));
}

// Whether the caret stands on the text's last row (or its first): the row
// Qt's areas take, the caret's offset counted in its line's layout as it is.
bool TMemo::OnEdgeRow(bool last) const
{
    const qsizetype line = Text_.LineOf(Pos_);
    if (line != (last ? Text_.LineCount() - 1 : 0))
        return false;
    QTextLayout *layout = View_.Layout(line);
    const QTextLine row = layout->lineForTextPosition(static_cast<int>(Pos_ - Text_.LineStart(line)));
    return row.isValid() && row.lineNumber() == (last ? layout->lineCount() - 1 : 0);
}

// Page Down and Page Up, as Qt's area pages: the view moves by a page (the
// row that did not fit goes to the top), then the caret row by row, keeping
// its x, until it is as far into the area as it was before (to the last or
// first row at the ends).
qsizetype TMemo::PageMove(bool down)
{
    FollowCaret();
    if (!PageYKept_)
        PageY_ = View_.CursorRect(Pos_, true).top() - View_.VerticalOffset();
    qreal goal = PageY_;
    bool edge = false;
    if (down) {
        const qreal bottom = View_.VerticalOffset() + View_.Area().height();
        View_.PageDown(edge);
        if (edge)
            goal = bottom;
    } else {
        View_.PageUp(edge);
        if (edge)
            goal = 0;
    }
    goal += View_.VerticalOffset();
    qsizetype at = Pos_;
    for (;;) {
        const qsizetype next = VerticalMove(at, down ? 1 : -1);
        if (next == at)
            break;
        at = next;
        const qreal top = View_.CursorRect(at, false).top();
        if (down ? top >= goal : top <= goal)
            break;
    }
    update();
    return at;
}
