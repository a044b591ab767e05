#include "ui/Memo.h"

#include <QMimeData>
#include <QTextBlock>
#include <QTextDocument>

namespace {

// The characters at which a document given plain text begins a new block
// (QTextCursor::insertText): the line feed, the carriage return (a CR LF
// pair is one break), U+2029 and Qt's frame marks U+FDD0 and U+FDD1.
bool BreaksBlock(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1);
}

}  // namespace

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    setReadOnly(false);
}

void TMemo::SetText(const QString &text)
{
    setPlainText(text);
    document()->setModified(false);
    Given_ = text;
    Starts_.clear();
    Starts_.reserve(static_cast<std::size_t>(document()->blockCount()));
    Starts_.push_back(0);
    const QChar *data = text.constData();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (!BreaksBlock(data[i]))
            continue;
        if (data[i] == u'\r' && i + 1 < size && data[i + 1] == u'\n')
            ++i;
        Starts_.push_back(i + 1);
    }
    // The document is the text given, block for block, or the text is not
    // copied from (it never is not: a safeguard against another Qt's rules).
    if (Starts_.size() != static_cast<std::size_t>(document()->blockCount()))
        Given_.clear();
}

QString TMemo::SelectedText() const
{
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return {};
    if (!Given_.isEmpty() && !document()->isModified()) {
        // A position in the document is the same place in the text given,
        // counted from the start of its block.
        const auto offset = [&](int position) {
            const QTextBlock block = document()->findBlock(position);
            return Starts_[static_cast<std::size_t>(block.blockNumber())] + (position - block.position());
        };
        const qsizetype start = offset(cursor.selectionStart());
        const qsizetype size = offset(cursor.selectionEnd()) - start;
        // The whole text is shared, not copied: a large one would cost as
        // much again in fresh memory.
        return size == Given_.size() ? Given_ : Given_.sliced(start, size);
    }
    QString text = cursor.selectedText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

QMimeData *TMemo::createMimeDataFromSelection() const
{
    auto *data = new QMimeData;
    data->setText(SelectedText());
    return data;
}
