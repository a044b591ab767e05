#pragma once

// The edit history of a text area, apart from any widget: what undo and redo
// replay, and which edits one undo takes back together.

#include <QString>

#include <vector>

class TMemoText;

// Undo and redo, and how edits join, as in Qt's own text areas (whose
// document keeps every character ever put in, in the order it came, and
// joins two edits when they are of one kind, touch, and their characters
// came one after the other):
// - Text typed (or inserted by assistive technology) where nothing is
//   selected and without a line break is an edit of its own; it joins the
//   edit before when that put text in just before it whose characters came
//   just before its own: typing on, even after the caret went away and came
//   back; and also a paste or an input method's text just before it.
// - One character taken by Backspace or Delete where nothing is selected
//   joins the edit before when that took a character on the same side in
//   the same way and the two had come in one after the other: Backspace
//   three times, or Delete twice and Backspace, are taken back by one undo.
//   A line break taken this way stands alone.
// - Anything else is a block of its own, which only later typing joins:
//   a selection replaced or taken away, a paste, a drop, a line break put
//   in, an input method's text, a word deleted.
// After an undo the caret stands after the text it brought back (the texts
// brought back at one place counted together; where it was, for an input
// method's correction); after a redo, after the text it put in. No
// selection is left.
//
// The order in which characters came is kept as runs of characters whose
// places in that order follow each other.
//
// Invariants (Check() names the one that fails):
// - The runs cover the text exactly.
// - The text holds, at its place, what the last change of the step that
//   undo takes back put in, and what the step that redo puts back took out.
// - Each change's runs cover exactly the text it took out and put in.
class TMemoHistory {
public:
    // How an edit comes about, which decides what it joins.
    enum class TForm {
        Typed,    // text typed or inserted by assistive technology
        Deleted,  // one character taken by Backspace or Delete, nothing selected
        Break,    // a line break put in by Enter
        Pasted,   // text pasted or dropped (it comes in piece by piece)
        Block,    // anything else: a selection taken away, a word deleted, an input method's text
    };
    // One replacement to make to the text.
    struct TChange {
        qsizetype At = 0;
        qsizetype Removed = 0;
        QString Inserted;
    };
    // What undo or redo does: the replacements, in order, and where the
    // caret goes after them.
    struct TReplay {
        std::vector<TChange> Changes;
        qsizetype Caret = 0;
        // Undo of a paste at the text's start: the caret goes to the end of
        // the first line (its break included), as in Qt's areas, whose
        // paste there also sets the first line's format.
        bool CaretAtFirstLineEnd = false;
    };

    // A new text of size characters with that many line breaks: nothing to
    // undo or redo.
    void Reset(qsizetype size, qsizetype breaks);

    // Opens a step that the edits recorded until Close() belong to, begun
    // with the caret at caret.
    void Open(qsizetype caret);
    void Close();
    // Records a change about to be made to the text: removed (the text at
    // at) replaced by inserted.
    void Record(qsizetype at, const QString &removed, const QString &inserted, TForm form);

    bool CanUndo() const { return !Undo_.empty(); }
    bool CanRedo() const { return !Redo_.empty(); }
    // The step to take back or put back (only when there is one), moved to
    // the other list.
    TReplay Undo();
    TReplay Redo();

    // What is wrong with the history beside the text, or an empty string.
    QString Check(const TMemoText &text) const;

private:
    // Characters whose places in the order of coming follow each other.
    struct TRun {
        qsizetype Length = 0;
        qsizetype Origin = 0;
    };
    using TRuns = std::vector<TRun>;
    // The last thing a step did, which the next edit may join.
    struct TLast {
        enum class TType { None, Inserted, Removed };
        TType Type = TType::None;
        bool Single = false;  // an edit of its own, not a block
        qsizetype Pos = 0;
        qsizetype Length = 0;
        qsizetype Origin = 0;
    };
    struct TStepChange {
        qsizetype At = 0;
        QString Removed;
        TRuns RemovedRuns;
        QString Inserted;
        TRuns InsertedRuns;
    };
    struct TStep {
        std::vector<TStepChange> Changes;
        qsizetype UndoCaret = -1;  // where undo leaves the caret, if not after the text it brings back
        bool PastedAtStart = false;
        TLast Last;
    };

    static bool Joins(const TLast &last, const TLast &next);
    // Takes the runs of length characters at at out of the text's runs.
    TRuns Cut(qsizetype at, qsizetype length);
    // Puts runs into the text's runs at at.
    void Put(qsizetype at, const TRuns &runs);
    std::size_t SplitAt(qsizetype offset);
    void Coalesce();
    void RecordDeleted(qsizetype at, const QString &removed, const TRuns &runs);

    std::vector<TStep> Undo_;
    std::vector<TStep> Redo_;
    TRuns Runs_;          // the text's characters, in order, by where they came
    qsizetype Next_ = 1;  // where the next character to come in comes
    bool Open_ = false;
    bool OpenStarted_ = false;
    qsizetype OpenCaret_ = 0;
};
