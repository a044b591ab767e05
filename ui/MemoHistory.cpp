/*
 * Keeps the undo and redo steps and a list of runs that records, for each character of the text,
 * its place in the order characters came in, which decides whether edits join. Record first
 * updates the runs (the removed characters' runs cut out, the inserted ones put in with fresh
 * places taken from Next_) and then either joins the last step, adds to the step Open began, or
 * pushes a new one; a lone deletion goes through RecordDeleted instead. Undo and Redo move a step
 * between the lists, put back the runs its changes took or gave, and say where the caret goes.
 * Reset must come first, so that the runs match the text.
 */
#include "ui/MemoHistory.h"

#include "ui/MemoText.h"

#include <algorithm>
#include <numeric>

namespace {

// The length the runs cover; zero for none.
template <typename Runs> qsizetype Total(const Runs &runs)
{
    return std::accumulate(runs.begin(), runs.end(), qsizetype{0},
                           [](qsizetype sum, const auto &run) { return sum + run.Length; });
}

}  // namespace

// The whole text becomes one run with place 1; an empty text has no runs. For 10 characters with 2
// line breaks, Next_ becomes 13.
void TMemoHistory::Reset(qsizetype size, qsizetype breaks)
{
    Undo_.clear();
    Redo_.clear();
    Runs_.clear();
    if (size > 0)
        Runs_.push_back({size, 1});
    // Qt's area keeps a mark before the text and one after it for each
    // line break.
    Next_ = 1 + size + breaks;
    Open_ = false;
}

// OpenStarted_ false makes the first edit recorded afterwards start a new step; later ones are
// added to it.
void TMemoHistory::Open(qsizetype caret)
{
    Open_ = true;
    OpenStarted_ = false;
    OpenCaret_ = caret;
}

void TMemoHistory::Close()
{
    Open_ = false;
}

// Inserted, example: last at 5, length 3, place 20; next at 8, place 23 joins. Removed: Delete
// keeps the position with places following; Backspace ends where the last began.
bool TMemoHistory::Joins(const TLast &last, const TLast &next)
{
    using TType = TLast::TType;
    if (last.Type != next.Type || last.Type == TType::None)
        return false;
    // Two edits of their own join; so does typing after a block that ended
    // by putting text in.
    if (!(last.Single && next.Single) && !(next.Type == TType::Inserted && next.Single))
        return false;
    if (next.Type == TType::Inserted)
        return last.Pos + last.Length == next.Pos && last.Origin + last.Length == next.Origin;
    // Delete takes the next character where the last one went; Backspace the
    // one before it.
    return (last.Pos == next.Pos && last.Origin + last.Length == next.Origin) ||
           (next.Pos + next.Length == last.Pos && next.Origin + next.Length == last.Origin);
}

// Any recorded change clears what redo could put back, even one that then joins the last step.
void TMemoHistory::Record(qsizetype at, const QString &removed, const QString &inserted, TForm form)
{
    if (removed.isEmpty() && inserted.isEmpty())
        return;
    Redo_.clear();
    // The removed runs are taken before the inserted ones are put in, both at at, so the runs keep
    // matching the text after the change.
    const TRuns removedRuns = Cut(at, removed.size());
    const qsizetype origin = Next_;
    TRuns insertedRuns;
    const qsizetype breaks = TMemoText::Breaks(inserted);
    if (!inserted.isEmpty()) {
        insertedRuns.push_back({inserted.size(), origin});
        // Typed text comes in whole, with a mark after it for each line
        // break; a paste piece by piece, its marks among them; Enter brings
        // the mark alone.
        if (form == TForm::Break)
            Next_ += breaks;
        else if (form == TForm::Pasted)
            Next_ += inserted.size();
        else
            Next_ += inserted.size() + breaks;
    }
    Put(at, insertedRuns);

    // A deletion outside an open step never reaches the joining below.
    if (!Open_ && form == TForm::Deleted && inserted.isEmpty()) {
        RecordDeleted(at, removed, removedRuns);
        return;
    }
    // Only text typed outside a block, replacing nothing and holding no break, may join an earlier
    // step.
    const bool single = !Open_ && form == TForm::Typed && removed.isEmpty() && breaks == 0;
    // What the edit ends with: text after its last line break, if any.
    TLast last;
    // Example: "ab\ncd" put in at 10 gives lastBreak 2 and a last part at 13, length 2, place
    // origin + 3. Text ending with a break leaves the type None, so nothing joins it.
    if (!inserted.isEmpty()) {
        qsizetype lastBreak = inserted.size() - 1;
        while (lastBreak >= 0 && !TMemoText::EndsLine(inserted.at(lastBreak)))
            --lastBreak;
        if (lastBreak + 1 < inserted.size())
            last = {TLast::TType::Inserted, single, at + lastBreak + 1, inserted.size() - lastBreak - 1,
                    origin + lastBreak + 1};
    }
    // Joining grows the last change of the last step; its removed side stays as it was.
    if (single && !Undo_.empty() && Joins(Undo_.back().Last, last)) {
        TStep &step = Undo_.back();
        TStepChange &change = step.Changes.back();
        change.Inserted += inserted;
        change.InsertedRuns.push_back({inserted.size(), origin});
        step.Last.Length += inserted.size();
        return;
    }
    TStepChange change{at, removed, removedRuns, inserted, insertedRuns};
    // Within an open step after its first change, every change is added, and the step's Last is
    // whatever this change ended with.
    if (Open_ && OpenStarted_) {
        TStep &step = Undo_.back();
        step.Changes.push_back(std::move(change));
        step.Last = last;
        return;
    }
    TStep step;
    // A paste at the start replacing nothing, whose text does not begin with a break, makes undo
    // send the caret to the first line's end.
    step.PastedAtStart = form == TForm::Pasted && at == 0 && removed.isEmpty() && !inserted.isEmpty() &&
                         !TMemoText::EndsLine(inserted.at(0));
    step.Changes.push_back(std::move(change));
    step.Last = last;
    if (Open_) {
        OpenStarted_ = true;
        // Qt's area notes where the caret was when a block begins elsewhere,
        // and undo puts it back there.
        if (at != OpenCaret_)
            step.UndoCaret = OpenCaret_;
    }
    Undo_.push_back(std::move(step));
}

void TMemoHistory::RecordDeleted(qsizetype at, const QString &removed, const TRuns &runs)
{
    // Its Last stays None, so no later deletion joins it.
    if (removed.size() == 1 && TMemoText::EndsLine(removed.at(0))) {
        TStep step;
        step.Changes.push_back({at, removed, runs, {}, {}});
        Undo_.push_back(std::move(step));
        return;
    }
    // Characters that came at different times go one run at a time, each
    // joining what it can.
    qsizetype offset = 0;
    // Each run is tried on its own against the step pushed or grown just before, so pieces that
    // came at different times can split into separate steps.
    for (const TRun &run : runs) {
        const QString piece = removed.sliced(offset, run.Length);
        offset += run.Length;
        const TLast next{TLast::TType::Removed, true, at, run.Length, run.Origin};
        if (!Undo_.empty() && Joins(Undo_.back().Last, next)) {
            TStep &step = Undo_.back();
            TStepChange &change = step.Changes.back();
            // Same position: Delete, the piece goes after; otherwise Backspace, the piece goes
            // before and the step's start and place move back to it.
            if (step.Last.Pos == at) {
                change.Removed += piece;
                change.RemovedRuns.push_back(run);
            } else {
                change.At = at;
                change.Removed = piece + change.Removed;
                change.RemovedRuns.insert(change.RemovedRuns.begin(), run);
                step.Last.Pos = at;
                step.Last.Origin = run.Origin;
            }
            step.Last.Length += run.Length;
            continue;
        }
        TStep step;
        step.Changes.push_back({at, piece, {run}, {}, {}});
        step.Last = next;
        Undo_.push_back(std::move(step));
    }
}

// Where Qt's area leaves the caret: after the last text it touched, texts
// put back at one place counted together.
TMemoHistory::TReplay TMemoHistory::Undo()
{
    // Undo_ must not be empty. Changes are taken back last first, each cutting the runs it put in
    // and putting back those it took.
    TStep step = std::move(Undo_.back());
    Undo_.pop_back();
    TReplay replay;
    qsizetype place = -1;
    qsizetype length = 0;
    for (std::size_t i = step.Changes.size(); i-- > 0;) {
        const TStepChange &change = step.Changes[i];
        replay.Changes.push_back({change.At, change.Inserted.size(), change.Removed});
        Cut(change.At, change.Inserted.size());
        Put(change.At, change.RemovedRuns);
        if (!change.Inserted.isEmpty()) {
            place = change.At;
            length = 0;
        }
        // Texts put back at one place add up: Backspace over "abc" at 4, joined, puts back "abc"
        // at 4 and the caret goes to 7.
        if (!change.Removed.isEmpty()) {
            if (place != change.At)
                length = 0;
            place = change.At;
            length += change.Removed.size();
        }
    }
    // A block opened elsewhere sends the caret back where the block began.
    replay.Caret = step.UndoCaret >= 0 ? step.UndoCaret : place + length;
    replay.CaretAtFirstLineEnd = step.UndoCaret < 0 && step.PastedAtStart;
    Redo_.push_back(std::move(step));
    return replay;
}

TMemoHistory::TReplay TMemoHistory::Redo()
{
    // Redo_ must not be empty. Changes are made again first to last; the caret goes after the text
    // put in, lengths at one place added together.
    TStep step = std::move(Redo_.back());
    Redo_.pop_back();
    TReplay replay;
    qsizetype place = -1;
    qsizetype length = 0;
    for (const TStepChange &change : step.Changes) {
        replay.Changes.push_back({change.At, change.Removed.size(), change.Inserted});
        Cut(change.At, change.Removed.size());
        Put(change.At, change.InsertedRuns);
        if (!change.Removed.isEmpty()) {
            place = change.At;
            length = 0;
        }
        if (!change.Inserted.isEmpty()) {
            if (place != change.At)
                length = 0;
            place = change.At;
            length += change.Inserted.size();
        }
    }
    replay.Caret = place + length;
    Undo_.push_back(std::move(step));
    return replay;
}

// The index of the run that begins at offset, splitting the run that holds it. Example: one run of
// 5 at place 1, SplitAt(2) leaves runs of 2 at 1 and 3 at 3 and returns 1; an offset at or past
// the end returns the count.
std::size_t TMemoHistory::SplitAt(qsizetype offset)
{
    qsizetype start = 0;
    for (std::size_t i = 0; i < Runs_.size(); ++i) {
        if (offset == start)
            return i;
        if (offset < start + Runs_[i].Length) {
            const qsizetype head = offset - start;
            Runs_.insert(Runs_.begin() + static_cast<qsizetype>(i) + 1,
                         TRun{Runs_[i].Length - head, Runs_[i].Origin + head});
            Runs_[i].Length = head;
            return i + 1;
        }
        start += Runs_[i].Length;
    }
    return Runs_.size();
}

// Runs of no length go, and neighbours whose places follow on merge, so that Cut and Put keep the
// list short.
void TMemoHistory::Coalesce()
{
    TRuns kept;
    kept.reserve(Runs_.size());
    for (const TRun &run : Runs_) {
        if (run.Length == 0)
            continue;
        if (!kept.empty() && kept.back().Origin + kept.back().Length == run.Origin)
            kept.back().Length += run.Length;
        else
            kept.push_back(run);
    }
    Runs_ = std::move(kept);
}

// The second split lies at or after the first, so it inserts after index first and first stays
// valid. The runs returned keep their places, so putting them back lets them merge again.
TMemoHistory::TRuns TMemoHistory::Cut(qsizetype at, qsizetype length)
{
    if (length <= 0)
        return {};
    const std::size_t first = SplitAt(at);
    const std::size_t last = SplitAt(at + length);
    TRuns cut(Runs_.begin() + static_cast<qsizetype>(first), Runs_.begin() + static_cast<qsizetype>(last));
    Runs_.erase(Runs_.begin() + static_cast<qsizetype>(first), Runs_.begin() + static_cast<qsizetype>(last));
    Coalesce();
    return cut;
}

void TMemoHistory::Put(qsizetype at, const TRuns &runs)
{
    if (runs.empty())
        return;
    const std::size_t where = SplitAt(at);
    Runs_.insert(Runs_.begin() + static_cast<qsizetype>(where), runs.begin(), runs.end());
    Coalesce();
}

// Only the step on top of each list is checked against the text, since only it matches the text as
// it stands.
QString TMemoHistory::Check(const TMemoText &text) const
{
    if (Total(Runs_) != text.Size())
        return QStringLiteral("the history's runs cover %1 characters of %2").arg(Total(Runs_)).arg(text.Size());
    for (const std::vector<TStep> *steps : {&Undo_, &Redo_}) {
        if (steps->empty())
            continue;
        for (const TStepChange &change : steps->back().Changes) {
            if (Total(change.RemovedRuns) != change.Removed.size() ||
                Total(change.InsertedRuns) != change.Inserted.size())
                return QStringLiteral("a change's runs do not cover its text");
        }
    }
    if (!Undo_.empty()) {
        const TStepChange &last = Undo_.back().Changes.back();
        if (text.Slice(last.At, last.At + last.Inserted.size()) != last.Inserted)
            return QStringLiteral("the text at %1 is not what the step to undo put in").arg(last.At);
    }
    if (!Redo_.empty()) {
        const TStepChange &first = Redo_.back().Changes.front();
        if (text.Slice(first.At, first.At + first.Removed.size()) != first.Removed)
            return QStringLiteral("the text at %1 is not what the step to redo takes out").arg(first.At);
    }
    return {};
}
