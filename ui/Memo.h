#pragma once

// The source code window's text areas.

#include <QPlainTextEdit>

#include <vector>

// A multi-line text area: wraps at its edge, no scroll bars, Tab moves on.
//
// What is copied from it (Ctrl+C, Ctrl+X, the context menu, a drag, X11's
// primary selection) is plain text only, and while the area holds the text
// it was given, exactly the characters of that text that the selection
// covers: the document a QPlainTextEdit keeps cannot hold every character
// (it makes U+2029, U+FDD0 and U+FDD1 block breaks), and its own copy turns
// U+00A0 into a space and U+2028 into a line break. Once the user has
// edited the area, the copy is the document's text, each block break a
// line break.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget *parent);

    // Replaces the text, in one step.
    void SetText(const QString &text);
    // The text of the selection as a copy gives it.
    QString SelectedText() const;

protected:
    QMimeData *createMimeDataFromSelection() const override;

private:
    // The text given, while the document still holds it unedited; the
    // offset in it where each of the document's blocks begins.
    QString Given_;
    std::vector<qsizetype> Starts_;
};
