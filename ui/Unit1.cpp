/*
 * Main window: a list of sites above an address edit and a row of buttons to add, delete, clear,
 * save, load and create code. Every change to the list goes through the model so the view hears of
 * it. The view's selection is copied into Sites_, whose selected index Delete acts on. Each
 * handler runs its work through Guard. On first show the window is centred, and an event filter on
 * its native window centres it again until placing succeeds.
 */
#include "ui/Unit1.h"

#include "core/CodeGenerator.h"
#include "ui/Accessibility.h"
#include "ui/Controls.h"
#include "ui/DisplayText.h"
#include "ui/ErrorBox.h"
#include "ui/FileDialog.h"
#include "ui/ListBox.h"
#include "ui/SiteListModel.h"
#include "ui/Unit2.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QWindow>

#include <climits>

TForm1 *Form1 = nullptr;

namespace {

// Shows the busy cursor while a command works.
class TBusyCursor {
public:
    // The override cursor is pushed on construction and popped on destruction, so it is restored
    // even when a command leaves its scope by an exception. Copying is deleted so that each push
    // has exactly one pop.
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor &) = delete;
    TBusyCursor &operator=(const TBusyCursor &) = delete;
};

}  // namespace

TForm1::TForm1(QWidget *parent) : QWidget(parent, Qt::Window)
{
    InstallAccessibility();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quorvane"));
    setWindowIcon(AppIcon());
    setFont(FaceFont(11));
    resize(417, 265);

    // Created back to front.
    Bevel3 = new TBevel(TBevel::TShape::Box, this);
    // Bevel3 fills the whole client area, 417 by 265, as set by resize above.
    Bevel3->setGeometry(0, 0, 417, 265);
    SpeedButton1 = new TSpeedButton(QStringLiteral("Add"), this);
    SpeedButton1->setGeometry(224, 234, 57, 22);
    SpeedButton2 = new TSpeedButton(QStringLiteral("Delete"), this);
    SpeedButton2->setGeometry(288, 234, 57, 22);
    SpeedButton3 = new TSpeedButton(QStringLiteral("Clear List"), this);
    SpeedButton3->setGeometry(8, 234, 57, 22);
    SpeedButton4 = new TSpeedButton(QStringLiteral("Save List"), this);
    SpeedButton4->setGeometry(72, 234, 57, 22);
    SpeedButton5 = new TSpeedButton(QStringLiteral("Load List"), this);
    SpeedButton5->setGeometry(136, 234, 57, 22);
    Bevel1 = new TBevel(TBevel::TShape::LeftLine, this);
    Bevel1->setGeometry(200, 234, 9, 25);
    Bevel2 = new TBevel(TBevel::TShape::RightLine, this);
    Bevel2->setGeometry(208, 234, 9, 25);
    SpeedButton6 = new TSpeedButton(QStringLiteral("Create"), this);
    SpeedButton6->setGeometry(352, 234, 57, 22);
    // The bold font is a copy of the window's font, and only the Create button gets it.
    QFont bold = font();
    bold.setBold(true);
    SpeedButton6->setFont(bold);

    // The model reads and changes Sites_ through a reference, and the list box shows the model
    // with rows of its fixed height.
    Model_ = new TSiteListModel(Sites_, this);
    ListBox1 = new TListBox(TSiteListModel::RowHeight, this);
    ListBox1->setGeometry(8, 8, 401, 193);
    ListBox1->setFont(FaceFont(13));
    ListBox1->setModel(Model_);
    ListBox1->setAccessibleName(QStringLiteral("Sites"));
    // selectionModel() is the one created by setModel, so this connection must come after the
    // model is set.
    connect(ListBox1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { ListBox1SelectionChanged(); });

    Edit1 = new QLineEdit(this);
    Edit1->setGeometry(8, 208, 401, 21);
    // INT_MAX lifts QLineEdit's default limit of 32767 characters.
    Edit1->setMaxLength(INT_MAX);
    Edit1->setValidator(new TSingleLineValidator(Edit1));
    Edit1->setAccessibleName(QStringLiteral("Site address"));

    SaveDialog1 = new TFileDialog(TFileDialog::TKind::Save, this);
    OpenDialog1 = new TFileDialog(TFileDialog::TKind::Open, this);

    const std::pair<QObject *, const char *> names[] = {
        {Bevel3, "Bevel3"},
        {SpeedButton1, "SpeedButton1"},
        {SpeedButton2, "SpeedButton2"},
        {SpeedButton3, "SpeedButton3"},
        {SpeedButton4, "SpeedButton4"},
        {SpeedButton5, "SpeedButton5"},
        {Bevel1, "Bevel1"},
        {Bevel2, "Bevel2"},
        {SpeedButton6, "SpeedButton6"},
        {ListBox1, "ListBox1"},
        {Edit1, "Edit1"},
        {SaveDialog1, "SaveDialog1"},
        {OpenDialog1, "OpenDialog1"},
    };
    // Controls are found by their designer names; the bevels are drawings
    // and no part of what assistive technology presents.
    for (const auto &[object, name] : names) {
        object->setObjectName(QString::fromLatin1(name));
        // A designer name becomes the accessible name only when none is set, so "Sites" and "Site
        // address" are kept.
        if (auto *widget = qobject_cast<QWidget *>(object);
            widget && !qobject_cast<TBevel *>(widget) && widget->accessibleName().isEmpty())
            widget->setAccessibleName(QString::fromLatin1(name));
    }

    setTabOrder(ListBox1, Edit1);

    connect(SpeedButton1, &QToolButton::clicked, this, &TForm1::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TForm1::SpeedButton2Click);
    connect(SpeedButton3, &QToolButton::clicked, this, &TForm1::SpeedButton3Click);
    connect(SpeedButton4, &QToolButton::clicked, this, &TForm1::SpeedButton4Click);
    connect(SpeedButton5, &QToolButton::clicked, this, &TForm1::SpeedButton5Click);
    connect(SpeedButton6, &QToolButton::clicked, this, &TForm1::SpeedButton6Click);
}

TForm1::~TForm1() = default;

void TForm1::SpeedButton1Click()
{
    Guard([this] {
        // An empty edit adds nothing. If Add raises an error, the clear below is never reached, so
        // the typed text stays in the edit.
        const QString text = Edit1->text();
        if (text.isEmpty())
            return;
        Model_->Add(FromInput(text));
        Edit1->clear();
    });
}

void TForm1::SpeedButton2Click()
{
    Guard([this] {
        // With no row selected, DeleteSelected does nothing. Clearing the view's selection then
        // fires selectionChanged, which sets the list's selected index to -1.
        Model_->DeleteSelected();
        ListBox1->clearSelection();
        Edit1->clear();
    });
}

void TForm1::SpeedButton3Click()
{
    Guard([this] { Model_->Clear(); });
}

void TForm1::SpeedButton4Click()
{
    Guard([this] {
        // A cancelled dialog saves nothing. The list itself is unchanged by saving, so it is
        // written directly rather than through the model.
        if (!SaveDialog1->Execute())
            return;
        TBusyCursor busy;
        Sites_.SaveToFile(SaveDialog1->FileNameBytes());
    });
}

void TForm1::SpeedButton5Click()
{
    Guard([this] {
        if (!OpenDialog1->Execute())
            return;
        TBusyCursor busy;
        // Loading goes through the model so the view is reset. The model's loader leaves the list
        // as it was on failure.
        Model_->LoadFromFile(OpenDialog1->FileNameBytes());
    });
}

void TForm1::SpeedButton6Click()
{
    Guard([this] {
        // An empty list gets a message instead of generated code.
        if (Sites_.Count() == 0) {
            TMessageDlg dialog(QStringLiteral("You must have a site in the list first"), this);
            dialog.exec();
            return;
        }
        TBusyCursor busy;
        Form2->ShowCode(GenerateCode(Sites_));
    });
}

void TForm1::ListBox1SelectionChanged()
{
    Guard([this] {
        const QModelIndexList rows = ListBox1->selectionModel()->selectedRows();
        // The list records the first selected row, or -1 when no row is selected.
        Sites_.SetSelectedIndex(rows.isEmpty() ? -1 : rows.first().row());
    });
}

// Centred as a whole, frame included: a window manager adds the frame only
// once the window is up, and tells its size a moment later (openbox first
// frames a window 1x1), so the window is centred again as its picture and
// size arrive, until it has been centred with its real frame.
void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Placing_ is set on the first show and never cleared here, so later shows after a hide do not
    // centre the window again.
    if (Placing_ || Placed_)
        return;
    Placing_ = true;
    Place();
    // The filter is installed only when the first attempt did not place the window.
    if (!Placed_ && windowHandle())
        windowHandle()->installEventFilter(this);
}

void TForm1::Place()
{
    // Once CenterOnScreen reports success, the filter is removed, so later moves by the user are
    // left alone.
    Placed_ = CenterOnScreen(this);
    if (Placed_ && windowHandle())
        windowHandle()->removeEventFilter(this);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == windowHandle() && !Placed_) {
        // A move or a resize counts only once the frame is known: without
        // one, nothing tells a window manager's move from the user's.
        const QEvent::Type type = event->type();
        const QMargins margins = windowHandle()->frameMargins();
        // The frame counts as known only when its margins are not all zero and none is negative.
        const bool framed = !margins.isNull() && margins.left() >= 0 && margins.top() >= 0 && margins.right() >= 0 &&
                            margins.bottom() >= 0;
        // An expose always retries, while a move or a resize retries only with a known frame.
        if (type == QEvent::Expose || ((type == QEvent::Move || type == QEvent::Resize) && framed))
            Place();
    }
    // The event is always passed on and never consumed here.
    return QWidget::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // Closing the main window ends the program, without a question.
    event->accept();
    // Quitting ends the event loop even while other windows, such as the code window, are still
    // open.
    QCoreApplication::quit();
}
