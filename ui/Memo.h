#pragma once

// The source code window's text areas.

#include "ui/MemoHistory.h"
#include "ui/MemoLayout.h"
#include "ui/MemoText.h"

#include <QBasicTimer>
#include <QFrame>
#include <QPointer>
#include <QString>

class QMenu;
class QMimeData;

// A multi-line text area: editable, wraps at its edge, no scroll bars, Tab
// moves on.
//
// It is built of three parts, each with its invariants at its top: the text
// and its line table (TMemoText), the edit history (TMemoHistory) and the
// laid-out lines with the place the view begins (TMemoLayout). The area
// itself holds the caret and the selection and turns events into edits and
// moves: keys (MemoKeys.cpp: a key becomes an intent, the intent one move
// or one edit), the mouse, the wheel and drops (MemoMouse.cpp), painting
// (MemoPaint.cpp) and input methods (MemoInput.cpp).
//
// Only the lines on screen are laid out, each when it is shown, so that a
// million lines are filled and shown as quickly as a few. Every character
// stays in the text as it is: what is copied (Ctrl+C, Ctrl+X, the context
// menu, a drag, X11's primary selection) is plain text, exactly the
// characters the selection covers.
//
// Invariants of the area (Check() names the one that fails, after those of
// its parts): the caret and the anchor lie within the text; an input
// method's composing text stands at the caret.
class TMemo : public QFrame {
    Q_OBJECT
public:
    explicit TMemo(QWidget *parent);
    ~TMemo() override;
    TMemo(const TMemo &) = delete;
    TMemo &operator=(const TMemo &) = delete;

    // Replaces the text, in one step: the caret goes to the start, the view
    // to the top, and nothing is left to undo.
    void SetText(QString text);
    // The whole text (shared, not copied).
    const QString &toPlainText() const { return Text_.Text(); }
    // The text of the selection as a copy gives it.
    QString SelectedText() const;

    // The caret and the other end of the selection, as offsets into the text.
    qsizetype CursorPosition() const { return Pos_; }
    qsizetype AnchorPosition() const { return Anchor_; }
    // Selects from anchor to position (equal: no selection, the caret there).
    void SetSelection(qsizetype anchor, qsizetype position);
    // Replaces the text from start to end as an edit the user can undo; the
    // caret and the selection keep to their text.
    void Replace(qsizetype start, qsizetype end, const QString &text);
    // The number of lines (line breaks + 1).
    qsizetype LineCount() const { return Text_.LineCount(); }
    // The line an offset lies in, and where a line starts and ends (before
    // its break).
    qsizetype LineOf(qsizetype offset) const { return Text_.LineOf(offset); }
    qsizetype LineStart(qsizetype line) const { return Text_.LineStart(line); }
    qsizetype LineEnd(qsizetype line) const { return Text_.LineEnd(line); }

    // Where the character at offset is drawn, in the area's coordinates
    // (an empty rectangle when its line is not on screen).
    QRect CharacterRect(qsizetype offset) const;
    // The offset nearest to a point in the area's coordinates, among the
    // lines on screen.
    qsizetype OffsetAt(QPoint point) const;
    // Scrolls so that the offset is on screen.
    void ScrollTo(qsizetype offset);
    // Where the first row on screen begins.
    qsizetype FirstShown() const;

    bool IsUndoAvailable() const { return History_.CanUndo(); }
    bool IsRedoAvailable() const { return History_.CanRedo(); }

    // The context menu, as Qt's text areas have it (its words translated by
    // Qt's own translations): Undo, Redo, Cut, Copy, Paste, Delete, Select
    // All. The caller owns it.
    QMenu *createStandardContextMenu();

    // ---- Rows, for assistive technology ---------------------------------
    // A wrapped row of a line: its first offset, the offset after its last
    // character (a space it broke at included), and whether it is its line's
    // last row.
    struct TRow {
        qsizetype Start = 0;
        qsizetype End = 0;
        bool Last = true;
    };
    // The row that holds offset, laid out at the area's width whether it is
    // on screen or not. A line laid out only to answer this is not kept, so
    // that a reader going through a million lines leaves none behind.
    TRow RowAt(qsizetype offset) const;

    // What is wrong with the area's state, or an empty string (for tests,
    // after every step).
    QString Check() const;

public slots:
    void undo();
    void redo();
    void cut();
    void copy() const;
    void paste();
    void selectAll();
    void DeleteSelection();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    using TForm = TMemoHistory::TForm;
    using TPlace = TMemoLayout::TPlace;

    // The selection from its start to its end, whichever way it was made.
    struct TRange {
        qsizetype Start = 0;
        qsizetype End = 0;
        bool IsEmpty() const { return Start == End; }
        bool Contains(qsizetype offset) const { return offset >= Start && offset <= End; }
    };
    TRange Selection() const { return {std::min(Anchor_, Pos_), std::max(Anchor_, Pos_)}; }

    // What a key asks for (MemoKeys.cpp).
    enum class TMove {
        NextChar,
        PreviousChar,
        NextWord,
        PreviousWord,
        Down,
        Up,
        PageDown,
        PageUp,
        RowStart,
        RowEnd,
        LineStart,
        LineEnd,
        Start,
        End,
    };
    enum class TAction {
        None,
        Move,
        Undo,
        Redo,
        Cut,
        Copy,
        Paste,
        SelectAll,
        DeleteNext,
        DeletePrevious,
        DeleteNextWord,
        DeletePreviousWord,
        DeleteToLineEnd,
        Break,
        Type,
    };
    struct TIntent {
        TAction Action = TAction::None;
        TMove Move = TMove::NextChar;
        bool Select = false;  // the move keeps the anchor
    };
    static TIntent IntentOf(const QKeyEvent *event);
    void Perform(const TIntent &intent, const QKeyEvent *event);
    qsizetype Target(TMove move, bool select);
    void MoveBy(TMove move, bool select);
    qsizetype NextPosition(qsizetype offset, bool words) const;
    qsizetype PreviousPosition(qsizetype offset, bool words) const;
    qsizetype VerticalMove(qsizetype offset, int rows);
    qsizetype PageMove(bool down);

    // Editing (Memo.cpp): every change of the text goes through Apply.
    void Apply(qsizetype at, qsizetype removed, const QString &inserted);
    // An edit of several changes, one step to undo (the view is held within
    // the text when it is done).
    void BeginEdit(qsizetype caret);
    void EndEdit();
    void Edit(qsizetype start, qsizetype end, const QString &text, TForm form);
    void Replay(const TMemoHistory::TReplay &replay);
    void InsertTyped(const QString &text, TForm form);
    void PasteFrom(const QString &text);

    // The caret and the selection.
    void Place(qsizetype anchor, qsizetype position);
    void MoveTo(qsizetype position, bool keepAnchor);
    void SetX();
    void Moved(qsizetype anchorBefore, qsizetype positionBefore);
    void SelectionChanged();
    void CaretMoved();
    QMimeData *MimeOfSelection() const;
    void KeepPrimary();
    // The word a double click selected, which Shift+click and dragging with
    // the button held extend word by word (MemoMouse.cpp).
    struct TWord {
        qsizetype Anchor = 0;
        qsizetype Position = 0;
        bool IsEmpty() const { return Anchor == Position; }
    };
    void SelectWordAt(qsizetype offset);
    void ExtendByWords(qsizetype offset, qreal x);
    bool StartOfWord(qsizetype &offset) const;
    bool EndOfWord(qsizetype &offset) const;

    // The view.
    QRect TextRect() const;
    void Layout();
    void FollowCaret();
    void Scroll(int rows);
    void RestartBlink();
    void StartDrag();
    bool ForInputMethod(QPoint point, bool release) const;
    QPointF DocumentPoint(QPoint point) const;
    void StopAutoScroll();
    void AutoScrollTick();
    void DropPreedit();

    TMemoText Text_;
    TMemoHistory History_;
    TMemoLayout View_;
    qsizetype Pos_ = 0;
    qsizetype Anchor_ = 0;
    qreal GoalX_ = -4;  // the x that up and down keep (NaN: to be taken where the caret is)
    // Where in the area the caret was when paging began, kept from one Page
    // Down or Up to the next.
    qreal PageY_ = 0;
    bool PageYKept_ = false;
    bool CaretShown_ = true;
    QBasicTimer Blink_;
    QBasicTimer AutoScroll_;
    QPoint DragPoint_;
    bool Selecting_ = false;  // the left button is down, selecting
    bool MayDrag_ = false;    // pressed on the selection: moving starts a drag
    TWord Word_;
    QPoint Pressed_;
    QPointer<QMimeData> Primary_;  // X11's primary selection, while ours
    int Editing_ = 0;              // edits under way within one
};
