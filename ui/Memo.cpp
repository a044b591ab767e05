#include "ui/Memo.h"

#include "ui/ErrorBox.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QIcon>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The room between the frame and the text, as Qt's text areas leave it.
constexpr int kMargin = 4;
// Laid-out lines kept between events: far more than a screen shows.
constexpr std::size_t kLayoutsKept = 4096;
// Changes longer than this are not told to assistive technology with their
// text (the bridge would send it whole over the bus); a client reads the
// text on demand as it stands.
constexpr qsizetype kLongestChangeEvent = 1 << 20;

// The characters that end a line: the line feed, and the paragraph
// separator and Qt's frame marks U+FDD0 and U+FDD1, shown as line breaks
// as Qt's own text areas show them.
bool EndsLine(QChar c)
{
    return c == u'\n' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1);
}

// Where each line of text begins. Text with no character from U+2000 up
// (nearly all) has only line feeds to find, which memchr finds in its bytes
// many times faster than a loop over the characters: each byte 0x0A found is
// checked to be (a half of) a line feed. Whether there is such a character is
// told by the top three bits of each character, OR-ed eight bytes at a time.
std::vector<qsizetype> LineStarts(const QString &text)
{
    std::vector<qsizetype> starts{0};
    const auto *data = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype size = text.size();
    const auto *bytes = reinterpret_cast<const char *>(data);
    std::uint64_t high = 0;
    qsizetype i = 0;
    for (; i + 4 <= size; i += 4) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + i, sizeof word);
        high |= word;
    }
    for (; i < size; ++i)
        high |= data[i];
    if (high & 0xE000E000E000E000U) {
        for (qsizetype j = 0; j < size; ++j) {
            if (EndsLine(QChar(data[j])))
                starts.push_back(j + 1);
        }
        return starts;
    }
    const char *end = bytes + size * 2;
    for (const char *at = bytes; (at = static_cast<const char *>(std::memchr(at, '\n', end - at))); ++at) {
        if (QChar(data[(at - bytes) / 2]) == u'\n')
            starts.push_back((at - bytes) / 2 + 1);
    }
    return starts;
}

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

// Text as the area takes it in from outside (paste, drop, input method): a
// CR LF pair or a lone CR becomes a line feed.
QString Incoming(QString text)
{
    if (text.contains(u'\r')) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
    }
    return text;
}

// The length of the character before offset: two for a surrogate pair.
qsizetype CharBefore(const QString &text, qsizetype offset)
{
    if (offset >= 2 && text.at(offset - 1).isLowSurrogate() && text.at(offset - 2).isHighSurrogate())
        return 2;
    return 1;
}

// A context menu entry's shortcut, as Qt's text areas show it.
QString ShortcutText(QKeySequence::StandardKey key)
{
    if (QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus) ||
        !QGuiApplication::styleHints()->showShortcutsInContextMenus())
        return {};
    return u'\t' + QKeySequence(key).toString(QKeySequence::NativeText);
}

// Text a key event types: printable characters, without Ctrl (but with
// AltGr, which some systems report as Ctrl+Alt).
bool IsTyping(const QKeyEvent *event)
{
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if ((modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier))
        return false;
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.isPrint() || c.category() == QChar::Other_Format || c.isSurrogate() || EndsLine(c);
    });
}

}  // namespace

TMemo::TMemo(QWidget *parent) : QFrame(parent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_KeyCompression, false);
    setAcceptDrops(true);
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

// ---- The text and its lines ---------------------------------------------

void TMemo::SetText(QString text)
{
    std::vector<qsizetype> starts = LineStarts(text);
    if (QAccessible::isActive() && Text_.size() <= kLongestChangeEvent && text.size() <= kLongestChangeEvent) {
        QAccessibleTextUpdateEvent event(this, 0, Text_, text);
        QAccessible::updateAccessibility(&event);
    }
    KeepPrimary();
    Text_ = std::move(text);
    Starts_ = std::move(starts);
    Pos_ = Anchor_ = 0;
    GoalX_ = -1;
    Top_ = {};
    Undo_.clear();
    Redo_.clear();
    TypingOpen_ = false;
    Preedit_.clear();
    DropLayouts();
    CaretMoved();
    update();
}

qsizetype TMemo::LineOf(qsizetype offset) const
{
    const auto it = std::upper_bound(Starts_.begin(), Starts_.end(), offset);
    return static_cast<qsizetype>(it - Starts_.begin()) - 1;
}

qsizetype TMemo::LineEnd(qsizetype line) const
{
    return line + 1 < LineCount() ? Starts_[static_cast<std::size_t>(line + 1)] - 1 : Text_.size();
}

QString TMemo::LineText(qsizetype line) const
{
    const qsizetype start = Starts_[static_cast<std::size_t>(line)];
    return Text_.sliced(start, LineEnd(line) - start);
}

QString TMemo::SelectedText() const
{
    const qsizetype start = std::min(Anchor_, Pos_);
    const qsizetype size = std::max(Anchor_, Pos_) - start;
    // The whole text is shared, not copied: a large one would cost as much
    // again in fresh memory.
    return size == Text_.size() ? Text_ : Text_.sliced(start, size);
}

// ---- Layout ---------------------------------------------------------------

QRect TMemo::TextRect() const
{
    return contentsRect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
}

QTextLayout *TMemo::Layout(qsizetype line) const
{
    std::unique_ptr<QTextLayout> &slot = Layouts_[line];
    if (slot)
        return slot.get();
    slot = std::make_unique<QTextLayout>(LineText(line), font(), this);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    slot->setTextOption(option);
    slot->setCacheEnabled(true);
    if (!Preedit_.isEmpty() && line == LineOf(Pos_)) {
        const int column = static_cast<int>(Pos_ - Starts_[static_cast<std::size_t>(line)]);
        slot->setPreeditArea(column, Preedit_);
        QTextLayout::FormatRange underline;
        underline.start = column;
        underline.length = static_cast<int>(Preedit_.size());
        underline.format.setFontUnderline(true);
        slot->setFormats({underline});
    }
    const qreal width = std::max(1, TextRect().width());
    qreal y = 0;
    slot->beginLayout();
    for (QTextLine row = slot->createLine(); row.isValid(); row = slot->createLine()) {
        row.setLineWidth(width);
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    slot->endLayout();
    return slot.get();
}

void TMemo::DropLayouts() const
{
    Layouts_.clear();
}

TMemo::TPlace TMemo::PlaceOf(qsizetype offset) const
{
    const qsizetype line = LineOf(offset);
    QTextLayout *layout = Layout(line);
    int column = static_cast<int>(offset - Starts_[static_cast<std::size_t>(line)]);
    if (offset == Pos_ && !Preedit_.isEmpty())
        column += PreeditCursor_;
    const QTextLine row = layout->lineForTextPosition(column);
    return {line, row.isValid() ? row.lineNumber() : layout->lineCount() - 1};
}

bool TMemo::Next(TPlace &place) const
{
    if (place.Row + 1 < Layout(place.Line)->lineCount()) {
        ++place.Row;
        return true;
    }
    if (place.Line + 1 < LineCount()) {
        ++place.Line;
        place.Row = 0;
        return true;
    }
    return false;
}

bool TMemo::Previous(TPlace &place) const
{
    if (place.Row > 0) {
        --place.Row;
        return true;
    }
    if (place.Line > 0) {
        --place.Line;
        place.Row = Layout(place.Line)->lineCount() - 1;
        return true;
    }
    return false;
}

qreal TMemo::RowHeight(TPlace place) const
{
    return Layout(place.Line)->lineAt(place.Row).height();
}

// The top from which the last rows just fill the area: the view goes no
// further down. Laid out backwards from the end, a screen's worth.
TMemo::TPlace TMemo::LastPageTop() const
{
    const qreal height = TextRect().height();
    TPlace top{LineCount() - 1, Layout(LineCount() - 1)->lineCount() - 1};
    qreal filled = RowHeight(top);
    for (TPlace place = top; Previous(place);) {
        filled += RowHeight(place);
        if (filled > height)
            break;
        top = place;
    }
    return top;
}

void TMemo::ClampTop()
{
    Top_.Line = std::clamp<qsizetype>(Top_.Line, 0, LineCount() - 1);
    Top_.Row = std::clamp(Top_.Row, 0, Layout(Top_.Line)->lineCount() - 1);
    Top_ = std::min(Top_, LastPageTop());
}

template <typename Visit> void TMemo::ForEachShown(Visit visit) const
{
    const QRect area = TextRect();
    qreal y = area.top() - Layout(Top_.Line)->lineAt(Top_.Row).y();
    for (qsizetype line = Top_.Line; line < LineCount() && y <= area.bottom(); ++line) {
        QTextLayout *layout = Layout(line);
        if (!visit(line, layout, QPointF(area.left(), y)))
            return;
        const QTextLine last = layout->lineAt(layout->lineCount() - 1);
        y += last.y() + last.height();
    }
}

QRect TMemo::CharacterRect(qsizetype offset) const
{
    offset = std::clamp<qsizetype>(offset, 0, Text_.size());
    const qsizetype line = LineOf(offset);
    QRect rect;
    ForEachShown([&](qsizetype shown, QTextLayout *layout, QPointF origin) {
        if (shown != line)
            return shown < line;
        int column = static_cast<int>(offset - Starts_[static_cast<std::size_t>(line)]);
        if (offset == Pos_ && !Preedit_.isEmpty())
            column += PreeditCursor_;
        QTextLine row = layout->lineForTextPosition(column);
        if (!row.isValid())
            row = layout->lineAt(layout->lineCount() - 1);
        const qreal x = row.cursorToX(column);
        const qreal next = column < layout->text().size() ? row.cursorToX(column + 1) : x + 1;
        rect = QRectF(origin.x() + std::min(x, next), origin.y() + row.y(), std::max<qreal>(1, std::abs(next - x)),
                      row.height())
                   .toAlignedRect();
        return false;
    });
    return rect;
}

qsizetype TMemo::OffsetAt(QPoint point) const
{
    qsizetype found = -1;
    qsizetype lastLine = Top_.Line;
    QTextLine lastRow;
    qreal lastX = 0;
    ForEachShown([&](qsizetype line, QTextLayout *layout, QPointF origin) {
        for (int r = line == Top_.Line ? Top_.Row : 0; r < layout->lineCount(); ++r) {
            const QTextLine row = layout->lineAt(r);
            lastLine = line;
            lastRow = row;
            lastX = point.x() - origin.x();
            if (point.y() < origin.y() + row.y() + row.height()) {
                found = Starts_[static_cast<std::size_t>(line)] + row.xToCursor(lastX);
                return false;
            }
        }
        return true;
    });
    if (found < 0)
        found = Starts_[static_cast<std::size_t>(lastLine)] + (lastRow.isValid() ? lastRow.xToCursor(lastX) : 0);
    return std::clamp<qsizetype>(found, 0, Text_.size());
}

void TMemo::ScrollTo(qsizetype offset)
{
    const TPlace caret = PlaceOf(std::clamp<qsizetype>(offset, 0, Text_.size()));
    const qreal height = TextRect().height();
    if (caret < Top_) {
        Top_ = caret;
    } else {
        // On screen when its row ends within the area, counted from the top.
        bool shown = false;
        qreal y = 0;
        for (TPlace place = Top_;;) {
            y += RowHeight(place);
            if (place == caret) {
                shown = y <= height || place == Top_;
                break;
            }
            if (y > height || !Next(place))
                break;
        }
        if (!shown) {
            // The caret's row goes to the bottom: laid out backwards from it.
            Top_ = caret;
            qreal filled = RowHeight(caret);
            for (TPlace place = caret; Previous(place);) {
                filled += RowHeight(place);
                if (filled > height)
                    break;
                Top_ = place;
            }
        }
    }
    ClampTop();
    update();
}

void TMemo::Scroll(int rows)
{
    for (; rows > 0 && Next(Top_); --rows) {
    }
    for (; rows < 0 && Previous(Top_); ++rows) {
    }
    ClampTop();
    update();
}

// ---- Editing ----------------------------------------------------------------

void TMemo::Apply(qsizetype at, qsizetype removed, const QString &inserted)
{
    const bool tell =
        QAccessible::isActive() && removed <= kLongestChangeEvent && inserted.size() <= kLongestChangeEvent;
    const QString removedText = tell ? Text_.sliced(at, removed) : QString();
    const qsizetype first = LineOf(at);
    const qsizetype last = LineOf(at + removed);
    std::vector<qsizetype> added;
    for (qsizetype i = 0; i < inserted.size(); ++i) {
        if (EndsLine(inserted.at(i)))
            added.push_back(at + i + 1);
    }
    // Room first, so that nothing below can fail half-way.
    Starts_.reserve(Starts_.size() + added.size());
    KeepPrimary();
    if (at == 0 && removed == Text_.size())
        Text_ = inserted;
    else
        Text_.replace(at, removed, inserted);
    const auto from = Starts_.begin() + first + 1;
    Starts_.erase(from, Starts_.begin() + last + 1);
    Starts_.insert(Starts_.begin() + first + 1, added.begin(), added.end());
    const qsizetype delta = inserted.size() - removed;
    for (auto it = Starts_.begin() + first + 1 + static_cast<qsizetype>(added.size()); it != Starts_.end(); ++it)
        *it += delta;
    DropLayouts();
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
}

void TMemo::Edit(qsizetype start, qsizetype end, const QString &text, bool typing)
{
    start = std::clamp<qsizetype>(start, 0, Text_.size());
    end = std::clamp<qsizetype>(end, start, Text_.size());
    if (start == end && text.isEmpty())
        return;
    const bool joins = typing && TypingOpen_ && start == end && !Undo_.empty() && Undo_.back().Typing &&
                       Undo_.back().At + Undo_.back().Inserted.size() == start;
    if (joins) {
        Undo_.back().Inserted += text;
    } else {
        // What the edit removes, kept for undo: the whole text is shared.
        QString removed = end - start == Text_.size() ? Text_ : Text_.sliced(start, end - start);
        Undo_.push_back({start, std::move(removed), text, Anchor_, Pos_, typing});
    }
    Redo_.clear();
    Apply(start, end - start, text);
    Pos_ = Anchor_ = start + text.size();
    GoalX_ = -1;
    TypingOpen_ = typing;
    CaretMoved();
    ScrollTo(Pos_);
    RestartBlink();
}

void TMemo::Replace(qsizetype start, qsizetype end, const QString &text)
{
    Edit(start, end, Incoming(text), false);
}

void TMemo::InsertTyped(const QString &text, bool typing)
{
    Edit(std::min(Anchor_, Pos_), std::max(Anchor_, Pos_), text, typing);
}

void TMemo::DeleteSelection()
{
    Guard([&] {
        if (Anchor_ != Pos_)
            InsertTyped(QString(), false);
    });
}

void TMemo::undo()
{
    Guard([&] {
        if (Undo_.empty())
            return;
        TEdit edit = std::move(Undo_.back());
        Undo_.pop_back();
        Apply(edit.At, edit.Inserted.size(), edit.Removed);
        Anchor_ = std::clamp<qsizetype>(edit.AnchorBefore, 0, Text_.size());
        Pos_ = std::clamp<qsizetype>(edit.PosBefore, 0, Text_.size());
        Redo_.push_back(std::move(edit));
        TypingOpen_ = false;
        GoalX_ = -1;
        CaretMoved();
        SelectionChanged();
        ScrollTo(Pos_);
    });
}

void TMemo::redo()
{
    Guard([&] {
        if (Redo_.empty())
            return;
        TEdit edit = std::move(Redo_.back());
        Redo_.pop_back();
        Apply(edit.At, edit.Removed.size(), edit.Inserted);
        Pos_ = Anchor_ = edit.At + edit.Inserted.size();
        Undo_.push_back(std::move(edit));
        TypingOpen_ = false;
        GoalX_ = -1;
        CaretMoved();
        ScrollTo(Pos_);
    });
}

// ---- The caret, the selection and the clipboard ------------------------------

void TMemo::SetSelection(qsizetype anchor, qsizetype position)
{
    Anchor_ = std::clamp<qsizetype>(anchor, 0, Text_.size());
    MoveTo(position, true);
}

void TMemo::MoveTo(qsizetype position, bool keepAnchor)
{
    const qsizetype before = Anchor_;
    const qsizetype wasAt = Pos_;
    Pos_ = std::clamp<qsizetype>(position, 0, Text_.size());
    if (!keepAnchor)
        Anchor_ = Pos_;
    GoalX_ = -1;
    TypingOpen_ = false;
    ScrollTo(Pos_);
    RestartBlink();
    if (Pos_ != wasAt)
        CaretMoved();
    if (Pos_ != wasAt || Anchor_ != before)
        SelectionChanged();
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
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent event(this, static_cast<int>(std::min(Anchor_, Pos_)),
                                            static_cast<int>(std::max(Anchor_, Pos_)));
        event.setCursorPosition(static_cast<int>(Pos_));
        QAccessible::updateAccessibility(&event);
    }
    // X11's primary selection follows the selection; a drag with the mouse
    // sets it once, when the button is let go.
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (Anchor_ != Pos_ && !Selecting_ && clipboard->supportsSelection()) {
        const qsizetype start = std::min(Anchor_, Pos_);
        auto *data = new TPrimaryData(this, start, std::max(Anchor_, Pos_) - start);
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
    if (Anchor_ != Pos_)
        QGuiApplication::clipboard()->setMimeData(MimeOfSelection());
}

void TMemo::cut()
{
    Guard([&] {
        if (Anchor_ == Pos_)
            return;
        copy();
        InsertTyped(QString(), false);
    });
}

void TMemo::PasteFrom(const QString &text)
{
    const QString incoming = Incoming(text);
    if (!incoming.isEmpty())
        InsertTyped(incoming, false);
}

void TMemo::paste()
{
    Guard([&] { PasteFrom(QGuiApplication::clipboard()->text()); });
}

void TMemo::selectAll()
{
    const qsizetype wasAnchor = Anchor_;
    const qsizetype wasAt = Pos_;
    Anchor_ = 0;
    Pos_ = Text_.size();
    GoalX_ = -1;
    TypingOpen_ = false;
    RestartBlink();
    if (Pos_ != wasAt)
        CaretMoved();
    if (Pos_ != wasAt || Anchor_ != wasAnchor)
        SelectionChanged();
}

// ---- Moving -------------------------------------------------------------------

qsizetype TMemo::NextPosition(qsizetype offset, bool words) const
{
    const qsizetype line = LineOf(offset);
    const qsizetype start = Starts_[static_cast<std::size_t>(line)];
    if (offset >= LineEnd(line))
        return std::min(offset + 1, Text_.size());
    const int column = static_cast<int>(offset - start);
    return start +
           Layout(line)->nextCursorPosition(column, words ? QTextLayout::SkipWords : QTextLayout::SkipCharacters);
}

qsizetype TMemo::PreviousPosition(qsizetype offset, bool words) const
{
    const qsizetype line = LineOf(offset);
    const qsizetype start = Starts_[static_cast<std::size_t>(line)];
    if (offset <= start)
        return std::max<qsizetype>(offset - 1, 0);
    const int column = static_cast<int>(offset - start);
    return start +
           Layout(line)->previousCursorPosition(column, words ? QTextLayout::SkipWords : QTextLayout::SkipCharacters);
}

qsizetype TMemo::RowStart(qsizetype offset) const
{
    const TPlace place = PlaceOf(offset);
    return Starts_[static_cast<std::size_t>(place.Line)] + Layout(place.Line)->lineAt(place.Row).textStart();
}

qsizetype TMemo::RowEnd(qsizetype offset) const
{
    const TPlace place = PlaceOf(offset);
    QTextLayout *layout = Layout(place.Line);
    const QTextLine row = layout->lineAt(place.Row);
    int end = row.textStart() + row.textLength();
    // A wrapped row ends before the space it broke at, as in Qt's areas.
    if (place.Row + 1 < layout->lineCount() && end > row.textStart() && layout->text().at(end - 1).isSpace())
        --end;
    return Starts_[static_cast<std::size_t>(place.Line)] + end;
}

qsizetype TMemo::VerticalMove(qsizetype offset, int rows)
{
    TPlace place = PlaceOf(offset);
    const qsizetype start = Starts_[static_cast<std::size_t>(place.Line)];
    const qreal x =
        GoalX_ >= 0 ? GoalX_ : Layout(place.Line)->lineAt(place.Row).cursorToX(static_cast<int>(offset - start));
    // An arrow on the first or last row stays where it is, as in Qt's areas.
    if ((rows > 0 && !Next(place)) || (rows < 0 && !Previous(place)))
        return offset;
    for (; rows > 1 && Next(place); --rows) {
    }
    for (; rows < -1 && Previous(place); ++rows) {
    }
    GoalX_ = x;
    return Starts_[static_cast<std::size_t>(place.Line)] + Layout(place.Line)->lineAt(place.Row).xToCursor(x);
}

// Page Down and Page Up: the view and the caret move by the rows that fit
// in the area, less one that stays in sight.
qsizetype TMemo::PageMove(bool down)
{
    ScrollTo(Pos_);
    const qreal height = TextRect().height();
    int rows = 0;
    qreal filled = 0;
    for (TPlace place = Top_;;) {
        filled += RowHeight(place);
        if (filled > height || !Next(place))
            break;
        ++rows;
    }
    rows = std::max(1, rows - 1);
    const qreal goal = GoalX_;
    const qsizetype target = VerticalMove(Pos_, down ? rows : -rows);
    const qreal keptGoal = GoalX_;
    Scroll(down ? rows : -rows);
    GoalX_ = goal >= 0 ? goal : keptGoal;
    return target;
}

void TMemo::SelectWordAt(qsizetype offset)
{
    const qsizetype line = LineOf(offset);
    const qsizetype start = Starts_[static_cast<std::size_t>(line)];
    const QString text = LineText(line);
    const int column = static_cast<int>(offset - start);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(column);
    qsizetype from = column;
    qsizetype to = column;
    if (!finder.isAtBoundary() || (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)) {
        if (!finder.isAtBoundary())
            from = finder.toPreviousBoundary();
        finder.setPosition(column);
        to = finder.toNextBoundary();
    } else if (column > 0) {
        to = column;
        from = finder.toPreviousBoundary();
    }
    if (from < 0)
        from = column;
    if (to < 0)
        to = text.size();
    Anchor_ = start + from;
    MoveTo(start + to, true);
}

// ---- Events -----------------------------------------------------------------------

bool TMemo::event(QEvent *event)
{
    if (Layouts_.size() > kLayoutsKept)
        DropLayouts();
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut) || key->matches(QKeySequence::Paste) ||
            key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo) ||
            key->matches(QKeySequence::SelectAll) || key->matches(QKeySequence::Delete) || IsTyping(key)) {
            event->accept();
            return true;
        }
    }
    return QFrame::event(event);
}

void TMemo::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect contents = contentsRect();
    const QRect area = TextRect();
    painter.setClipRect(QRect(contents.left(), area.top(), contents.width(), contents.bottom() - area.top() + 1));
    painter.setPen(palette().color(QPalette::Text));
    const qsizetype selectionStart = std::min(Anchor_, Pos_);
    const qsizetype selectionEnd = std::max(Anchor_, Pos_);
    const qsizetype caretLine = LineOf(Pos_);
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));
    ForEachShown([&](qsizetype line, QTextLayout *layout, QPointF origin) {
        const qsizetype start = Starts_[static_cast<std::size_t>(line)];
        const qsizetype end = LineEnd(line);
        QList<QTextLayout::FormatRange> selections;
        if (selectionStart < selectionEnd && selectionStart <= end && selectionEnd > start) {
            const qsizetype from = std::max(selectionStart, start) - start;
            const qsizetype to = std::min(selectionEnd, end) - start;
            if (to > from)
                selections.append({static_cast<int>(from), static_cast<int>(to - from), selected});
        }
        layout->draw(&painter, origin, selections);
        if (line == caretLine && hasFocus() && CaretShown_) {
            int column = static_cast<int>(Pos_ - start);
            if (!Preedit_.isEmpty())
                column += PreeditCursor_;
            layout->drawCursor(&painter, origin, column, 1);
        }
        return true;
    });
}

void TMemo::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    DropLayouts();
    ClampTop();
}

void TMemo::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        DropLayouts();
        ClampTop();
    }
}

void TMemo::keyPressEvent(QKeyEvent *event)
{
    Guard([&] {
        const auto is = [event](QKeySequence::StandardKey key) { return event->matches(key); };
        const bool hasSelection = Anchor_ != Pos_;
        const qsizetype selectionStart = std::min(Anchor_, Pos_);
        const qsizetype selectionEnd = std::max(Anchor_, Pos_);
        if (is(QKeySequence::Undo)) {
            undo();
        } else if (is(QKeySequence::Redo)) {
            redo();
        } else if (is(QKeySequence::Cut)) {
            cut();
        } else if (is(QKeySequence::Copy)) {
            copy();
        } else if (is(QKeySequence::Paste)) {
            paste();
        } else if (is(QKeySequence::SelectAll)) {
            selectAll();
        } else if (is(QKeySequence::MoveToNextChar)) {
            MoveTo(hasSelection ? selectionEnd : NextPosition(Pos_, false), false);
        } else if (is(QKeySequence::MoveToPreviousChar)) {
            MoveTo(hasSelection ? selectionStart : PreviousPosition(Pos_, false), false);
        } else if (is(QKeySequence::SelectNextChar)) {
            MoveTo(NextPosition(Pos_, false), true);
        } else if (is(QKeySequence::SelectPreviousChar)) {
            MoveTo(PreviousPosition(Pos_, false), true);
        } else if (is(QKeySequence::MoveToNextWord)) {
            MoveTo(NextPosition(Pos_, true), false);
        } else if (is(QKeySequence::MoveToPreviousWord)) {
            MoveTo(PreviousPosition(Pos_, true), false);
        } else if (is(QKeySequence::SelectNextWord)) {
            MoveTo(NextPosition(Pos_, true), true);
        } else if (is(QKeySequence::SelectPreviousWord)) {
            MoveTo(PreviousPosition(Pos_, true), true);
        } else if (is(QKeySequence::MoveToNextLine) || is(QKeySequence::SelectNextLine) ||
                   is(QKeySequence::MoveToPreviousLine) || is(QKeySequence::SelectPreviousLine)) {
            const bool down = is(QKeySequence::MoveToNextLine) || is(QKeySequence::SelectNextLine);
            const bool select = is(QKeySequence::SelectNextLine) || is(QKeySequence::SelectPreviousLine);
            const qsizetype target = VerticalMove(Pos_, down ? 1 : -1);
            const qreal goal = GoalX_;
            MoveTo(target, select);
            GoalX_ = goal;
        } else if (is(QKeySequence::MoveToNextPage) || is(QKeySequence::SelectNextPage) ||
                   is(QKeySequence::MoveToPreviousPage) || is(QKeySequence::SelectPreviousPage)) {
            const bool down = is(QKeySequence::MoveToNextPage) || is(QKeySequence::SelectNextPage);
            const bool select = is(QKeySequence::SelectNextPage) || is(QKeySequence::SelectPreviousPage);
            const qsizetype target = PageMove(down);
            const qreal goal = GoalX_;
            MoveTo(target, select);
            GoalX_ = goal;
        } else if (is(QKeySequence::MoveToStartOfLine) || is(QKeySequence::SelectStartOfLine)) {
            MoveTo(RowStart(Pos_), is(QKeySequence::SelectStartOfLine));
        } else if (is(QKeySequence::MoveToEndOfLine) || is(QKeySequence::SelectEndOfLine)) {
            MoveTo(RowEnd(Pos_), is(QKeySequence::SelectEndOfLine));
        } else if (is(QKeySequence::MoveToStartOfBlock) || is(QKeySequence::SelectStartOfBlock)) {
            MoveTo(Starts_[static_cast<std::size_t>(LineOf(Pos_))], is(QKeySequence::SelectStartOfBlock));
        } else if (is(QKeySequence::MoveToEndOfBlock) || is(QKeySequence::SelectEndOfBlock)) {
            MoveTo(LineEnd(LineOf(Pos_)), is(QKeySequence::SelectEndOfBlock));
        } else if (is(QKeySequence::MoveToStartOfDocument) || is(QKeySequence::SelectStartOfDocument)) {
            MoveTo(0, is(QKeySequence::SelectStartOfDocument));
        } else if (is(QKeySequence::MoveToEndOfDocument) || is(QKeySequence::SelectEndOfDocument)) {
            MoveTo(Text_.size(), is(QKeySequence::SelectEndOfDocument));
        } else if (is(QKeySequence::DeleteStartOfWord)) {
            Edit(hasSelection ? selectionStart : PreviousPosition(Pos_, true), selectionEnd, QString(), false);
        } else if (is(QKeySequence::DeleteEndOfWord)) {
            Edit(selectionStart, hasSelection ? selectionEnd : NextPosition(Pos_, true), QString(), false);
        } else if (is(QKeySequence::Delete)) {
            Edit(selectionStart, hasSelection ? selectionEnd : NextPosition(Pos_, false), QString(), false);
        } else if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier)) {
            Edit(hasSelection ? selectionStart : Pos_ - CharBefore(Text_, Pos_), selectionEnd, QString(), false);
        } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            InsertTyped(QStringLiteral("\n"), false);
        } else if (IsTyping(event)) {
            InsertTyped(Incoming(event->text()), true);
        } else {
            event->ignore();
            return;
        }
        event->accept();
    });
}

void TMemo::mousePressEvent(QMouseEvent *event)
{
    Guard([&] {
        if (!Preedit_.isEmpty())
            QGuiApplication::inputMethod()->commit();
        const qsizetype at = OffsetAt(event->position().toPoint());
        if (event->button() == Qt::LeftButton) {
            const qsizetype start = std::min(Anchor_, Pos_);
            const qsizetype end = std::max(Anchor_, Pos_);
            if (!(event->modifiers() & Qt::ShiftModifier) && start < end && at >= start && at < end) {
                MayDrag_ = true;
                PressPoint_ = event->position().toPoint();
                return;
            }
            Selecting_ = true;
            MoveTo(at, event->modifiers() & Qt::ShiftModifier);
        } else if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
            const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
            MoveTo(at, false);
            PasteFrom(text);
        } else if (event->button() == Qt::RightButton) {
            const qsizetype start = std::min(Anchor_, Pos_);
            const qsizetype end = std::max(Anchor_, Pos_);
            if (at < start || at > end)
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
        if (MayDrag_) {
            if ((point - PressPoint_).manhattanLength() < QApplication::startDragDistance())
                return;
            MayDrag_ = false;
            const qsizetype start = std::min(Anchor_, Pos_);
            const qsizetype end = std::max(Anchor_, Pos_);
            auto *drag = new QDrag(this);
            drag->setMimeData(MimeOfSelection());
            const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
            // Moved elsewhere: the text leaves this area (a move within it
            // is done by the drop).
            if (action == Qt::MoveAction && drag->target() && drag->target() != this && end <= Text_.size())
                Edit(start, end, QString(), false);
            return;
        }
        if (Selecting_ && (event->buttons() & Qt::LeftButton))
            DragAt(point);
    });
}

void TMemo::mouseReleaseEvent(QMouseEvent *event)
{
    Guard([&] {
        if (MayDrag_) {
            MayDrag_ = false;
            MoveTo(OffsetAt(event->position().toPoint()), false);
        }
        if (Selecting_ && event->button() == Qt::LeftButton) {
            Selecting_ = false;
            AutoScroll_.stop();
            if (Anchor_ != Pos_)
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

void TMemo::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == Blink_.timerId()) {
        CaretShown_ = !CaretShown_;
        update();
    } else if (event->timerId() == AutoScroll_.timerId()) {
        Guard([&] {
            Scroll(DragPoint_.y() < TextRect().top() ? -1 : 1);
            MoveTo(OffsetAt(DragPoint_), true);
        });
    } else {
        QFrame::timerEvent(event);
    }
}

void TMemo::RestartBlink()
{
    CaretShown_ = true;
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0)
        Blink_.start(flash / 2, this);
    else
        Blink_.stop();
    update();
}

void TMemo::focusInEvent(QFocusEvent *event)
{
    QFrame::focusInEvent(event);
    RestartBlink();
}

void TMemo::focusOutEvent(QFocusEvent *event)
{
    QFrame::focusOutEvent(event);
    Blink_.stop();
    update();
}

QMenu *TMemo::createStandardContextMenu()
{
    const auto text = [](const char *source) { return QCoreApplication::translate("QWidgetTextControl", source); };
    const bool hasSelection = Anchor_ != Pos_;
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
    add(text("Select All") + ShortcutText(QKeySequence::SelectAll), "select-all", !Text_.isEmpty(), &TMemo::selectAll);
    return menu;
}

void TMemo::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// ---- Input methods ------------------------------------------------------------

void TMemo::inputMethodEvent(QInputMethodEvent *event)
{
    Guard([&] {
        const QString commit = Incoming(event->commitString());
        qsizetype start = std::min(Anchor_, Pos_);
        qsizetype end = std::max(Anchor_, Pos_);
        if (start == end && (event->replacementStart() != 0 || event->replacementLength() != 0)) {
            const qsizetype line = LineOf(Pos_);
            start = std::clamp<qsizetype>(Pos_ + event->replacementStart(), Starts_[static_cast<std::size_t>(line)],
                                          LineEnd(line));
            end = std::clamp<qsizetype>(start + event->replacementLength(), start, LineEnd(line));
        }
        const QString preedit = event->preeditString();
        // An event with nothing to commit or compose (as input methods send
        // when they reset) leaves the selection alone.
        const bool replaces = event->replacementStart() != 0 || event->replacementLength() != 0;
        if (!commit.isEmpty() || !preedit.isEmpty() || replaces) {
            if (!commit.isEmpty() || start != end)
                Edit(start, end, commit, true);
        }
        Preedit_ = preedit;
        PreeditCursor_ = static_cast<int>(preedit.size());
        for (const QInputMethodEvent::Attribute &attribute : event->attributes()) {
            if (attribute.type == QInputMethodEvent::Cursor)
                PreeditCursor_ = std::clamp(attribute.start, 0, static_cast<int>(preedit.size()));
        }
        DropLayouts();
        ScrollTo(Pos_);
        CaretMoved();
        event->accept();
    });
}

QVariant TMemo::inputMethodQuery(Qt::InputMethodQuery query) const
{
    const qsizetype line = LineOf(Pos_);
    const qsizetype start = Starts_[static_cast<std::size_t>(line)];
    const qsizetype end = LineEnd(line);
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
        return LineText(line);
    case Qt::ImTextBeforeCursor:
        return Text_.sliced(start, Pos_ - start);
    case Qt::ImTextAfterCursor:
        return Text_.sliced(Pos_, end - Pos_);
    case Qt::ImCurrentSelection: {
        // The part of the selection on the caret's line: what an input
        // method can use, however much is selected.
        const qsizetype from = std::clamp(std::min(Anchor_, Pos_), start, end);
        const qsizetype to = std::clamp(std::max(Anchor_, Pos_), start, end);
        return Text_.sliced(from, to - from);
    }
    case Qt::ImReadOnly:
        return false;
    default:
        return QFrame::inputMethodQuery(query);
    }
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

void TMemo::dropEvent(QDropEvent *event)
{
    Guard([&] {
        const QString text = Incoming(event->mimeData()->text());
        qsizetype at = OffsetAt(event->position().toPoint());
        const qsizetype start = std::min(Anchor_, Pos_);
        const qsizetype end = std::max(Anchor_, Pos_);
        if (event->source() == this) {
            if (at >= start && at <= end) {
                event->ignore();
                return;
            }
            if (event->dropAction() == Qt::MoveAction) {
                // The move within the area: out of its place, then in at the
                // drop (counted as the text stands once it is out).
                Edit(start, end, QString(), false);
                if (at > end)
                    at -= end - start;
            }
        }
        Anchor_ = Pos_ = std::clamp<qsizetype>(at, 0, Text_.size());
        if (!text.isEmpty()) {
            Edit(Pos_, Pos_, text, false);
            Anchor_ = Pos_ - text.size();
            SelectionChanged();
        }
        event->acceptProposedAction();
    });
}

// ---- Rows, for assistive technology -------------------------------------------------

TMemo::TRow TMemo::RowAt(qsizetype offset) const
{
    offset = std::clamp<qsizetype>(offset, 0, Text_.size());
    const qsizetype line = LineOf(offset);
    const qsizetype start = Starts_[static_cast<std::size_t>(line)];
    const qsizetype end = LineEnd(line);
    const bool kept = Layouts_.contains(line);
    QTextLayout *layout = Layout(line);
    QTextLine row = layout->lineForTextPosition(static_cast<int>(offset - start));
    if (!row.isValid())
        row = layout->lineAt(layout->lineCount() - 1);
    // Within the line, also while an input method composes in it (the
    // layout then holds the composition too).
    const TRow found{std::clamp<qsizetype>(start + row.textStart(), start, end),
                     std::clamp<qsizetype>(start + row.textStart() + row.textLength(), start, end),
                     row.lineNumber() + 1 >= layout->lineCount()};
    if (!kept)
        Layouts_.erase(line);
    return found;
}
