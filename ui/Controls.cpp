#include "ui/Controls.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QFontInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <algorithm>

QFont FaceFont(int pixelHeight)
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    return font;
}

// ---- TBevel -------------------------------------------------------------

TBevel::TBevel(TShape shape, QWidget *parent) : QFrame(parent), Shape_(shape)
{
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void TBevel::paintEvent(QPaintEvent *)
{
    // Lowered: the shadow above and to the left, the light below and right.
    QPainter painter(this);
    const QColor shadow = palette().color(QPalette::Dark);
    const QColor light = palette().color(QPalette::Light);
    const int w = width(), h = height();
    switch (Shape_) {
    case TShape::Box:
        painter.setPen(shadow);
        painter.drawLine(0, 0, w - 1, 0);
        painter.drawLine(0, 0, 0, h - 1);
        painter.setPen(light);
        painter.drawLine(1, h - 1, w - 1, h - 1);
        painter.drawLine(w - 1, 1, w - 1, h - 1);
        break;
    case TShape::LeftLine:
        painter.setPen(shadow);
        painter.drawLine(0, 0, 0, h - 1);
        painter.setPen(light);
        painter.drawLine(1, 0, 1, h - 1);
        break;
    case TShape::RightLine:
        painter.setPen(shadow);
        painter.drawLine(w - 2, 0, w - 2, h - 1);
        painter.setPen(light);
        painter.drawLine(w - 1, 0, w - 1, h - 1);
        break;
    }
}

// ---- TSpeedButton -------------------------------------------------------

TSpeedButton::TSpeedButton(const QString &caption, QWidget *parent) : QToolButton(parent)
{
    setText(caption);
    setAccessibleName(caption);
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
}

// ---- TSingleLineValidator ----------------------------------------------

TSingleLineValidator::TSingleLineValidator(QLineEdit *edit) : QValidator(edit), Last_(edit->text())
{
    connect(edit, &QLineEdit::textChanged, this, [this](const QString &text) { Last_ = text; });
}

QValidator::State TSingleLineValidator::validate(QString &input, int &pos) const
{
    const bool clean =
        std::none_of(input.cbegin(), input.cend(), [](QChar c) { return c == u'\r' || c == u'\n' || c == QChar(0); });
    if (clean)
        return Acceptable;

    // The change replaced the middle of the old text: what stands between the
    // common beginning and the common end is what came in.
    const QString &old = Last_;
    qsizetype prefix = 0;
    const qsizetype limit = std::min(old.size(), input.size());
    while (prefix < limit && old.at(prefix) == input.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < limit - prefix && old.at(old.size() - 1 - suffix) == input.at(input.size() - 1 - suffix))
        ++suffix;
    // The old text never holds a break or NUL, so the bad character lies in
    // what came in. Cut that at its first line break and drop NULs.
    QString inserted = input.mid(prefix, input.size() - prefix - suffix);
    for (qsizetype i = 0; i < inserted.size(); ++i) {
        if (inserted.at(i) == u'\r' || inserted.at(i) == u'\n') {
            inserted.truncate(i);
            break;
        }
    }
    inserted.remove(QChar(0));
    input = input.left(prefix) + inserted + input.right(suffix);
    pos = static_cast<int>(prefix + inserted.size());
    return Acceptable;
}

// ---- TMessageDlg ------------------------------------------------------------

TMessageDlg::TMessageDlg(const QString &text, QWidget *parent)
    : QMessageBox(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, parent)
{
    // "OK" in every language, as the error box's.
    button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    setDefaultButton(QMessageBox::Ok);
    setEscapeButton(QMessageBox::Ok);
}

void TMessageDlg::showEvent(QShowEvent *event)
{
    QMessageBox::showEvent(event);
    CenterOnScreen(this);
}

bool CenterOnScreen(QWidget *window)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    // The window's own idea of its frame (QWidget::frameGeometry) may lag
    // behind what the window manager has since told; its platform window's
    // margins do not.
    // A frame smaller than the window (openbox first frames a window 1x1)
    // is no frame yet.
    const QWindow *handle = window->windowHandle();
    QMargins margins = handle ? handle->frameMargins() : QMargins();
    if (margins.left() < 0 || margins.top() < 0 || margins.right() < 0 || margins.bottom() < 0)
        margins = QMargins();
    QRect frame = window->geometry().marginsAdded(margins);
    frame.moveCenter(screen->availableGeometry().center());
    // Placed by its frame, which the window manager takes as it is.
    if (QWindow *placed = window->windowHandle())
        placed->setFramePosition(frame.topLeft());
    else
        window->move(frame.topLeft());
    return !margins.isNull();
}

QIcon AppIcon()
{
    // From pixmaps, not file names: a file name sends QIcon looking through
    // the icon engine plugins, which costs more than the whole window.
    QIcon icon;
    for (int size : {16, 32, 48, 64})
        icon.addPixmap(QPixmap(QStringLiteral(":/icons/quorvane-%1.png").arg(size)));
    return icon;
}
