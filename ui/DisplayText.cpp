/*
 * Converts between the bytes the program keeps and Qt's strings: ToDisplay tries the whole text as
 * UTF-8 first and, only if that fails, decides each line between UTF-8 and the 8-bit code page,
 * while FromInput always encodes as UTF-8.
 */
#include "ui/DisplayText.h"

#include "core/Encoding.h"
#include "ui/CodePage.h"

#include <QStringDecoder>

QString ToDisplay(std::string_view bytes)
{
    // UTF-8, as nearly all text is, decoded in one pass that also tells
    // whether it was.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!utf8.hasError())
        return decoded;
    // Mixed text: decide line by line.
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\n');
        // Each line keeps its own '\n', and the last piece without one runs to the end, so "a\nb"
        // gives "a\n" then "b".
        const std::size_t take = end == std::string_view::npos ? bytes.size() : end + 1;
        const std::string_view line = bytes.substr(0, take);
        if (encodings::IsValidUtf8(line))
            text += QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
        else
            text += QString::fromStdU16String(EightBitText(line));
        bytes.remove_prefix(take);
    }
    return text;
}

std::string FromInput(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
