#pragma once

// The source code window's text areas.

#include <QBasicTimer>
#include <QFrame>
#include <QPointer>
#include <QString>

#include <memory>
#include <unordered_map>
#include <vector>

class QMenu;
class QMimeData;
class QTextLayout;

// A multi-line text area: editable, wraps at its edge, no scroll bars, Tab
// moves on.
//
// The text is kept as given, one string, with a table of where each line
// begins; only the lines on screen are laid out, each when it is shown, so
// that a million lines are filled and shown as quickly as a few. The view is
// a top line (and the wrapped row within it): it needs no height of the
// whole text, which nothing here ever computes.
//
// A line ends at a line feed, and also at U+2029, U+FDD0 and U+FDD1, which
// are shown as line breaks; U+2028 breaks the row within its line. Every
// character stays in the text as it is: what is copied (Ctrl+C, Ctrl+X, the
// context menu, a drag, X11's primary selection) is plain text, exactly the
// characters the selection covers.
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
    const QString &toPlainText() const { return Text_; }
    // The text of the selection as a copy gives it.
    QString SelectedText() const;

    // The caret and the other end of the selection, as offsets into the text.
    qsizetype CursorPosition() const { return Pos_; }
    qsizetype AnchorPosition() const { return Anchor_; }
    // Selects from anchor to position (equal: no selection, the caret there).
    void SetSelection(qsizetype anchor, qsizetype position);
    // Replaces the text from start to end as an edit the user can undo.
    void Replace(qsizetype start, qsizetype end, const QString &text);
    // The number of lines (line breaks + 1).
    qsizetype LineCount() const { return static_cast<qsizetype>(Starts_.size()); }
    // The line an offset lies in, and where a line starts and ends (before
    // its break).
    qsizetype LineOf(qsizetype offset) const;
    qsizetype LineStart(qsizetype line) const { return Starts_[static_cast<std::size_t>(line)]; }
    qsizetype LineEnd(qsizetype line) const;

    // Where the character at offset is drawn, in the area's coordinates
    // (an empty rectangle when its line is not on screen).
    QRect CharacterRect(qsizetype offset) const;
    // The offset nearest to a point in the area's coordinates, among the
    // lines on screen.
    qsizetype OffsetAt(QPoint point) const;
    // Scrolls so that the offset is on screen.
    void ScrollTo(qsizetype offset);

    bool IsUndoAvailable() const { return !Undo_.empty(); }
    bool IsRedoAvailable() const { return !Redo_.empty(); }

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
    // A row on screen: a line and the wrapped row within it.
    struct TPlace {
        qsizetype Line = 0;
        int Row = 0;
        friend bool operator==(const TPlace &a, const TPlace &b) { return a.Line == b.Line && a.Row == b.Row; }
        friend bool operator<(const TPlace &a, const TPlace &b)
        {
            return a.Line != b.Line ? a.Line < b.Line : a.Row < b.Row;
        }
    };
    // One edit, as undo and redo replay it.
    struct TEdit {
        qsizetype At = 0;
        QString Removed;
        QString Inserted;
        qsizetype AnchorBefore = 0;
        qsizetype PosBefore = 0;
        bool Typing = false;
    };

    QString LineText(qsizetype line) const;
    QTextLayout *Layout(qsizetype line) const;
    void DropLayouts() const;
    QRect TextRect() const;
    TPlace PlaceOf(qsizetype offset) const;
    bool Next(TPlace &place) const;
    bool Previous(TPlace &place) const;
    qreal RowHeight(TPlace place) const;
    TPlace LastPageTop() const;
    void ClampTop();
    // Calls visit(line, layout, origin) for each line on screen, top down.
    template <typename Visit> void ForEachShown(Visit visit) const;

    void Apply(qsizetype at, qsizetype removed, const QString &inserted);
    void Edit(qsizetype start, qsizetype end, const QString &text, bool typing);
    void InsertTyped(const QString &text, bool typing);
    void MoveTo(qsizetype position, bool keepAnchor);
    void SelectionChanged();
    void CaretMoved();
    QMimeData *MimeOfSelection() const;
    void KeepPrimary();
    void PasteFrom(const QString &text);
    qsizetype NextPosition(qsizetype offset, bool words) const;
    qsizetype PreviousPosition(qsizetype offset, bool words) const;
    qsizetype VerticalMove(qsizetype offset, int rows);
    qsizetype PageMove(bool down);
    qsizetype RowStart(qsizetype offset) const;
    qsizetype RowEnd(qsizetype offset) const;
    void SelectWordAt(qsizetype offset);
    void Scroll(int rows);
    void RestartBlink();
    void DragAt(QPoint point);

    QString Text_;
    std::vector<qsizetype> Starts_{0};  // where each line begins
    qsizetype Pos_ = 0;
    qsizetype Anchor_ = 0;
    qreal GoalX_ = -1;  // the x that up and down keep, or -1
    TPlace Top_;
    std::vector<TEdit> Undo_;
    std::vector<TEdit> Redo_;
    bool TypingOpen_ = false;  // typed characters join the last edit
    QString Preedit_;
    int PreeditCursor_ = 0;
    bool CaretShown_ = true;
    QBasicTimer Blink_;
    QBasicTimer AutoScroll_;
    QPoint DragPoint_;
    bool Selecting_ = false;  // the left button is down, selecting
    bool MayDrag_ = false;    // pressed on the selection: moving starts a drag
    QPoint PressPoint_;
    QPointer<QMimeData> Primary_;  // X11's primary selection, while ours
    mutable std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> Layouts_;
};
