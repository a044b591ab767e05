#include "ui/Memo.h"

#include "ui/ErrorBox.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QIcon>
#include <QMenu>
#include <QMimeData>
#include <QStyleHints>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Changes longer than this are not told to assistive technology with their
// text (the bridge would send it whole over the bus); a client reads the
// text on demand as it stands.
constexpr qsizetype kLongestChangeEvent = 1 << 20;

// X11's primary selection, set on every change of the selection: the text
// is taken from the area only when another program asks for it, so that
// selecting much (Shift+Ctrl+End in a million lines) copies nothing. Before
// the area's text changes, the selection's text is kept (shared where it is
// the whole text).
class TPrimaryData : public QMimeData {
public:
    TPrimaryData(const TMemo *memo, qsizetype start, qsizetype size) : Memo_(memo), Start_(start), Size_(size) {}

    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    void Keep()
    {
        if (Memo_) {
            Text_ = Slice();
            Memo_ = nullptr;
        }
    }

protected:
    QVariant retrieveData(const QString &type, QMetaType) const override
    {
        if (type != QLatin1String("text/plain"))
            return {};
        return Memo_ ? Slice() : Text_;
    }

private:
    QString Slice() const
    {
        const QString &all = Memo_->toPlainText();
        return Size_ == all.size() ? all : all.sliced(Start_, Size_);
    }

    const TMemo *Memo_;
    qsizetype Start_;
    qsizetype Size_;
    QString Text_;
};

// A context menu entry's shortcut, as Qt's text areas show it.
QString ShortcutText(QKeySequence::StandardKey key)
{
    if (QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus) ||
        !QGuiApplication::styleHints()->showShortcutsInContextMenus())
        return {};
    return u'\t' + QKeySequence(key).toString(QKeySequence::NativeText);
}

}  // namespace

TMemo::TMemo(QWidget *parent) : QFrame(parent), View_(Text_, this)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_KeyCompression, false);
    setAcceptDrops(true);
    View_.SetFont(font());
    View_.SetArea(TextRect().size());
    History_.Reset(0, 0);
}

TMemo::~TMemo()
{
    KeepPrimary();
}

void TMemo::KeepPrimary()
{
    if (Primary_)
        static_cast<TPrimaryData *>(Primary_.data())->Keep();
}

QString TMemo::Check() const
{
    for (const QString &wrong : {Text_.Check(), History_.Check(Text_), View_.Check()}) {
        if (!wrong.isEmpty())
            return wrong;
    }
    if (Pos_ < 0 || Pos_ > Text_.Size() || Anchor_ < 0 || Anchor_ > Text_.Size())
        return QStringLiteral("caret %1 or anchor %2 outside the text of %3").arg(Pos_).arg(Anchor_).arg(Text_.Size());
    if (!View_.Preedit().Text.isEmpty() && View_.Preedit().At != Pos_)
        return QStringLiteral("the composing text stands at %1, the caret at %2").arg(View_.Preedit().At).arg(Pos_);
    return {};
}

// ---- The text ----------------------------------------------------------------

void TMemo::SetText(QString text)
{
    if (QAccessible::isActive() && Text_.Size() <= kLongestChangeEvent && text.size() <= kLongestChangeEvent) {
        QAccessibleTextUpdateEvent event(this, 0, Text_.Text(), text);
        QAccessible::updateAccessibility(&event);
    }
    KeepPrimary();
    Text_.Set(std::move(text));
    History_.Reset(Text_.Size(), Text_.LineCount() - 1);
    View_.SetPreedit({});
    View_.TextChanged();
    View_.Reset();
    Pos_ = Anchor_ = 0;
    Word_ = {};
    ClickedLine_ = {};
    // Page Down and Page Up measure the caret's place in the view anew, as
    // after any move of the caret (a new text moves it even where it stays
    // at 0, as in Qt's areas).
    PageYKept_ = false;
    // A new caret at the start, its x at the area's edge (as Qt's areas
    // begin it; emptied, they keep the caret and its x).
    if (Text_.Size() > 0)
        GoalX_ = -TMemoLayout::kMargin;
    CaretMoved();
    update();
}

QString TMemo::SelectedText() const
{
    const TRange selection = Selection();
    return Text_.Slice(selection.Start, selection.End);
}

// ---- Editing ------------------------------------------------------------------

void TMemo::Apply(qsizetype at, qsizetype removed, const QString &inserted)
{
    at = std::clamp<qsizetype>(at, 0, Text_.Size());
    removed = std::clamp<qsizetype>(removed, 0, Text_.Size() - at);
    const bool tell =
        QAccessible::isActive() && removed <= kLongestChangeEvent && inserted.size() <= kLongestChangeEvent;
    const QString removedText = tell ? Text_.Slice(at, at + removed) : QString();
    KeepPrimary();
    Text_.Replace(at, removed, inserted);
    View_.TextChanged();
    // The caret and the anchor keep to their text; where the change takes
    // them away, they go to its place and then after what it puts in.
    const auto keep = [&](qsizetype offset) {
        if (offset < at)
            return offset;
        return (offset < at + removed ? at : offset - removed) + inserted.size();
    };
    Pos_ = keep(Pos_);
    Anchor_ = keep(Anchor_);
    Word_ = {keep(Word_.Anchor), keep(Word_.Position)};
    ClickedLine_ = {keep(ClickedLine_.Anchor), keep(ClickedLine_.Position)};
    if (!View_.Preedit().Text.isEmpty()) {
        TMemoLayout::TPreedit preedit = View_.Preedit();
        preedit.At = Pos_;
        View_.SetPreedit(preedit);
    }
    if (Editing_ == 0)
        View_.ClampTop();
    if (tell) {
        if (removedText.isEmpty()) {
            QAccessibleTextInsertEvent event(this, static_cast<int>(at), inserted);
            QAccessible::updateAccessibility(&event);
        } else if (inserted.isEmpty()) {
            QAccessibleTextRemoveEvent event(this, static_cast<int>(at), removedText);
            QAccessible::updateAccessibility(&event);
        } else {
            QAccessibleTextUpdateEvent event(this, static_cast<int>(at), removedText, inserted);
            QAccessible::updateAccessibility(&event);
        }
    }
    update();
}

void TMemo::BeginEdit(qsizetype caret)
{
    History_.Open(caret);
    ++Editing_;
}

void TMemo::EndEdit()
{
    History_.Close();
    if (--Editing_ == 0)
        View_.ClampTop();
}

void TMemo::Edit(qsizetype start, qsizetype end, const QString &text, TForm form)
{
    start = std::clamp<qsizetype>(start, 0, Text_.Size());
    end = std::clamp<qsizetype>(end, start, Text_.Size());
    if (start == end && text.isEmpty())
        return;
    History_.Record(start, Text_.Slice(start, end), text, form);
    Apply(start, end - start, text);
}

// As Qt's areas take an edit from assistive technology: what it replaces is
// taken away (an edit of its own), then the text put in as typing is.
void TMemo::Replace(qsizetype start, qsizetype end, const QString &text)
{
    Guard([&] {
        const qsizetype anchor = Anchor_;
        const qsizetype position = Pos_;
        start = std::clamp<qsizetype>(start, 0, Text_.Size());
        end = std::clamp<qsizetype>(end, 0, Text_.Size());
        if (end < start)
            std::swap(start, end);
        Edit(start, end, QString(), TForm::Block);
        Edit(start, start, TMemoText::Incoming(text), TForm::Typed);
        Moved(anchor, position);
    });
}

// Text typed, or a line break, in place of the selection; the view follows.
void TMemo::InsertTyped(const QString &text, TForm form)
{
    const TRange selection = Selection();
    const qsizetype anchor = Anchor_;
    const qsizetype position = Pos_;
    Edit(selection.Start, selection.End, text, form);
    SetX();
    Moved(anchor, position);
    FollowCaret();
    RestartBlink();
}

void TMemo::DeleteSelection()
{
    Guard([&] {
        const TRange selection = Selection();
        if (selection.IsEmpty())
            return;
        const qsizetype anchor = Anchor_;
        const qsizetype position = Pos_;
        Edit(selection.Start, selection.End, QString(), TForm::Block);
        SetX();
        Moved(anchor, position);
    });
}

void TMemo::Replay(const TMemoHistory::TReplay &replay)
{
    const qsizetype anchor = Anchor_;
    const qsizetype position = Pos_;
    ++Editing_;
    for (const TMemoHistory::TChange &change : replay.Changes)
        Apply(change.At, change.Removed, change.Inserted);
    if (--Editing_ == 0)
        View_.ClampTop();
    const qsizetype caret = !replay.CaretAtFirstLineEnd ? replay.Caret
                            : Text_.LineCount() > 1     ? Text_.LineStart(1)
                                                        : Text_.Size();
    Place(caret, caret);
    SetX();
    Moved(anchor, position);
    FollowCaret();
}

void TMemo::undo()
{
    Guard([&] {
        if (History_.CanUndo())
            Replay(History_.Undo());
    });
}

void TMemo::redo()
{
    Guard([&] {
        if (History_.CanRedo())
            Replay(History_.Redo());
    });
}

// ---- The caret, the selection and the clipboard ------------------------------

void TMemo::Place(qsizetype anchor, qsizetype position)
{
    Anchor_ = std::clamp<qsizetype>(anchor, 0, Text_.Size());
    Pos_ = std::clamp<qsizetype>(position, 0, Text_.Size());
    if (!View_.Preedit().Text.isEmpty()) {
        TMemoLayout::TPreedit preedit = View_.Preedit();
        preedit.At = Pos_;
        View_.SetPreedit(preedit);
        if (Editing_ == 0)
            View_.ClampTop();
    }
}

void TMemo::SetSelection(qsizetype anchor, qsizetype position)
{
    const qsizetype wasAnchor = Anchor_;
    const qsizetype wasAt = Pos_;
    Place(anchor, position);
    SetX();
    Moved(wasAnchor, wasAt);
    FollowCaret();
    RestartBlink();
}

void TMemo::MoveTo(qsizetype position, bool keepAnchor)
{
    const qsizetype wasAnchor = Anchor_;
    const qsizetype wasAt = Pos_;
    Place(keepAnchor ? Anchor_ : position, position);
    SetX();
    RestartBlink();
    Moved(wasAnchor, wasAt);
}

// The x of the caret, which up and down keep, taken where the caret now is
// (as Qt's areas take it: the offset counted in the line's layout as it is,
// even where composing text stands before it).
void TMemo::SetX()
{
    const qsizetype line = Text_.LineOf(Pos_);
    const int column = static_cast<int>(Pos_ - Text_.LineStart(line));
    const QTextLine row = View_.Layout(line)->lineForTextPosition(column);
    GoalX_ = row.isValid() ? row.cursorToX(column) : std::numeric_limits<qreal>::quiet_NaN();
}

// Tells of a change of the caret or the selection.
void TMemo::Moved(qsizetype anchorBefore, qsizetype positionBefore)
{
    if (Pos_ != positionBefore) {
        PageYKept_ = false;
        CaretMoved();
    }
    if (Pos_ != positionBefore || Anchor_ != anchorBefore)
        SelectionChanged();
    update();
}

void TMemo::CaretMoved()
{
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent event(this, static_cast<int>(Pos_));
        QAccessible::updateAccessibility(&event);
    }
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
}

void TMemo::SelectionChanged()
{
    const TRange selection = Selection();
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent event(this, static_cast<int>(selection.Start), static_cast<int>(selection.End));
        event.setCursorPosition(static_cast<int>(Pos_));
        QAccessible::updateAccessibility(&event);
    }
    // X11's primary selection follows the selection; a drag with the mouse
    // sets it once, when the button is let go.
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!selection.IsEmpty() && !Selecting_ && clipboard->supportsSelection()) {
        auto *data = new TPrimaryData(this, selection.Start, selection.End - selection.Start);
        clipboard->setMimeData(data, QClipboard::Selection);
        Primary_ = data;
    }
    update();
}

QMimeData *TMemo::MimeOfSelection() const
{
    auto *data = new QMimeData;
    data->setText(SelectedText());
    return data;
}

void TMemo::copy() const
{
    if (!Selection().IsEmpty())
        QGuiApplication::clipboard()->setMimeData(MimeOfSelection());
}

void TMemo::cut()
{
    Guard([&] {
        if (Selection().IsEmpty())
            return;
        copy();
        DeleteSelection();
    });
}

void TMemo::PasteFrom(const QString &text)
{
    const QString incoming = TMemoText::Incoming(text);
    if (!incoming.isEmpty())
        InsertTyped(incoming, TForm::Pasted);
}

void TMemo::paste()
{
    Guard([&] { PasteFrom(QGuiApplication::clipboard()->text()); });
}

void TMemo::selectAll()
{
    const qsizetype wasAnchor = Anchor_;
    const qsizetype wasAt = Pos_;
    Place(0, Text_.Size());
    SetX();
    RestartBlink();
    Moved(wasAnchor, wasAt);
}

// ---- The view -------------------------------------------------------------------

// The area the text is shown in, its margin included.
QRect TMemo::TextRect() const
{
    return contentsRect();
}

QRect TMemo::CharacterRect(qsizetype offset) const
{
    const QRectF rect = View_.CharacterRect(offset, offset == Pos_);
    return rect.isEmpty() ? QRect() : rect.translated(TextRect().topLeft()).toAlignedRect();
}

qsizetype TMemo::OffsetAt(QPoint point) const
{
    return View_.OffsetAt(point - TextRect().topLeft());
}

void TMemo::ScrollTo(qsizetype offset)
{
    Guard([&] {
        View_.EnsureVisible(offset, offset == Pos_);
        update();
    });
}

qsizetype TMemo::FirstShown() const
{
    return View_.RowStart(View_.Top());
}

void TMemo::FollowCaret()
{
    View_.EnsureVisible(Pos_, true);
    update();
}

void TMemo::Scroll(int rows)
{
    View_.Scroll(rows);
    update();
}

bool TMemo::event(QEvent *event)
{
    // Laid-out lines are kept between events, far more than a screen shows,
    // but not without end.
    if (View_.Kept() > 4096)
        View_.Drop();
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (IntentOf(key).Action != TAction::None) {
            event->accept();
            return true;
        }
    }
    return QFrame::event(event);
}

void TMemo::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    Guard([&] {
        View_.SetArea(TextRect().size());
        View_.ClampTop();
    });
}

void TMemo::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        AutoScroll_.stop();
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        Guard([&] {
            View_.SetFont(font());
            View_.SetArea(TextRect().size());
            View_.ClampTop();
        });
    }
}

// ---- The context menu ------------------------------------------------------------

QMenu *TMemo::createStandardContextMenu()
{
    const auto text = [](const char *source) { return QCoreApplication::translate("QWidgetTextControl", source); };
    const bool hasSelection = !Selection().IsEmpty();
    auto *menu = new QMenu(this);
    const auto add = [&](const QString &label, const char *name, bool enabled, auto slot) {
        QAction *action = menu->addAction(label, this, slot);
        action->setEnabled(enabled);
        action->setObjectName(QLatin1String(name));
        const QIcon icon = QIcon::fromTheme(QLatin1String(name));
        if (!icon.isNull())
            action->setIcon(icon);
    };
    add(text("&Undo") + ShortcutText(QKeySequence::Undo), "edit-undo", IsUndoAvailable(), &TMemo::undo);
    add(text("&Redo") + ShortcutText(QKeySequence::Redo), "edit-redo", IsRedoAvailable(), &TMemo::redo);
    menu->addSeparator();
    add(text("Cu&t") + ShortcutText(QKeySequence::Cut), "edit-cut", hasSelection, &TMemo::cut);
    add(text("&Copy") + ShortcutText(QKeySequence::Copy), "edit-copy", hasSelection, &TMemo::copy);
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
    add(text("&Paste") + ShortcutText(QKeySequence::Paste), "edit-paste", clipboard && clipboard->hasText(),
        &TMemo::paste);
    add(text("Delete"), "edit-delete", hasSelection, &TMemo::DeleteSelection);
    menu->addSeparator();
    add(text("Select All") + ShortcutText(QKeySequence::SelectAll), "select-all", Text_.Size() > 0, &TMemo::selectAll);
    return menu;
}

void TMemo::contextMenuEvent(QContextMenuEvent *event)
{
    // (Not on the frame around the text, as with Qt's areas.)
    if (event->reason() == QContextMenuEvent::Mouse && !TextRect().contains(event->pos())) {
        event->ignore();
        return;
    }
    QMenu *menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// ---- Rows, for assistive technology -------------------------------------------------

TMemo::TRow TMemo::RowAt(qsizetype offset) const
{
    offset = std::clamp<qsizetype>(offset, 0, Text_.Size());
    const qsizetype line = Text_.LineOf(offset);
    const qsizetype start = Text_.LineStart(line);
    const qsizetype end = Text_.LineEnd(line);
    const bool kept = View_.IsKept(line);
    QTextLayout *layout = View_.Layout(line);
    QTextLine row = layout->lineForTextPosition(static_cast<int>(offset - start));
    if (!row.isValid())
        row = layout->lineAt(layout->lineCount() - 1);
    // Within the line, also while an input method composes in it (the
    // layout then holds the composition too).
    const TRow found{std::clamp<qsizetype>(start + row.textStart(), start, end),
                     std::clamp<qsizetype>(start + row.textStart() + row.textLength(), start, end),
                     row.lineNumber() + 1 >= layout->lineCount()};
    if (!kept)
        View_.Forget(line);
    return found;
}
