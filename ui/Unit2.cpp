#include "ui/Unit2.h"

#include "core/CodeGenerator.h"
#include "ui/Accessibility.h"
#include "ui/Controls.h"
#include "ui/DisplayText.h"

TForm2 *Form2 = nullptr;

TForm2::TForm2(QWidget *parent) : QWidget(parent, Qt::Window)
{
    InstallAccessibility();
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Source Code"));
    setWindowIcon(AppIcon());
    setFont(FaceFont(11));
    resize(587, 374);
    move(266, 166);

    Bevel1 = new TBevel(TBevel::TShape::Box, this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setGeometry(0, 0, 585, 241);
    Bevel2 = new TBevel(TBevel::TShape::Box, this);
    Bevel2->setObjectName(QStringLiteral("Bevel2"));
    Bevel2->setGeometry(0, 248, 585, 105);

    Memo1 = new TMemo(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setAccessibleName(QStringLiteral("Head script"));
    Memo1->setGeometry(8, 8, 569, 225);
    Memo2 = new TMemo(this);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    Memo2->setAccessibleName(QStringLiteral("Button and link"));
    Memo2->setGeometry(8, 256, 569, 89);
    setTabOrder(Memo1, Memo2);
}

void TForm2::ShowCode(const TGeneratedCode &code)
{
    // Both areas are emptied first, so that the old text is gone before the
    // new one is made; then each gets its lines, each followed by a line
    // break, in one step.
    Memo1->SetText({});
    Memo2->SetText({});
    Memo1->SetText(ToDisplay(code.ScriptLines.Text()));
    Memo2->SetText(ToDisplay(code.LinkLines.Text()));
    show();
    raise();
    activateWindow();
}
