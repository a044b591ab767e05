#pragma once

// The small controls the windows are built from.

#include <QFrame>
#include <QLineEdit>
#include <QMessageBox>
#include <QToolButton>
#include <QValidator>

// The face font of the windows: "MS Sans Serif" where the system has it,
// its sans-serif otherwise, at the given height in pixels.
QFont FaceFont(int pixelHeight);

// A sunken frame or groove line, drawn only, never clicked.
class TBevel : public QFrame {
    Q_OBJECT
public:
    enum class TShape { Box, LeftLine, RightLine };
    TBevel(TShape shape, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TShape Shape_;
};

// A flat button that shows text only and takes no keyboard focus.
class TSpeedButton : public QToolButton {
    Q_OBJECT
public:
    TSpeedButton(const QString &caption, QWidget *parent);
};

// Keeps a line edit to one line: text that comes in (typed, pasted or
// dropped) is cut at its first line break, and NUL never enters.
class TSingleLineValidator : public QValidator {
    Q_OBJECT
public:
    explicit TSingleLineValidator(QLineEdit *edit);
    State validate(QString &input, int &pos) const override;

private:
    // The text as it was before the change being checked.
    QString Last_;
};

// The error dialog of a command: caption "Error", the error icon, one OK
// button, centred on the screen.
class TMessageDlg : public QMessageBox {
    Q_OBJECT
public:
    TMessageDlg(const QString &text, QWidget *parent);

protected:
    void showEvent(QShowEvent *event) override;
};

// The program's icon, for both windows.
QIcon AppIcon();

// Places a top-level window so that its frame, as far as the window manager
// has told it, is centred on the primary screen's available area. Returns
// whether the frame was known (the window manager has told its margins).
bool CenterOnScreen(QWidget *window);
