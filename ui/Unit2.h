#pragma once

#include "ui/Memo.h"

#include <QWidget>

class TBevel;
struct TGeneratedCode;

// The source code window: the head script above, the button and link markup
// below, for the user to select and copy. Closing it only hides it.
class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);

    // Replaces both text areas with the code and brings the window to the front.
    void ShowCode(const TGeneratedCode &code);

    TBevel *Bevel1;
    TBevel *Bevel2;
    TMemo *Memo1;
    TMemo *Memo2;
};

extern TForm2 *Form2;
