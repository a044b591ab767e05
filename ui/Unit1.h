#pragma once

#include "core/SiteList.h"

#include <QWidget>

class QLineEdit;
class TBevel;
class TFileDialog;
class TListBox;
class TSiteListModel;
class TSpeedButton;

// The main window: the site list, the entry field and the six commands.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // The site list the window shows and edits.
    const TSiteList &Sites() const { return Sites_; }

    TBevel *Bevel3;
    TSpeedButton *SpeedButton1;
    TSpeedButton *SpeedButton2;
    TSpeedButton *SpeedButton3;
    TSpeedButton *SpeedButton4;
    TSpeedButton *SpeedButton5;
    TBevel *Bevel1;
    TBevel *Bevel2;
    TSpeedButton *SpeedButton6;
    TListBox *ListBox1;
    QLineEdit *Edit1;
    TFileDialog *SaveDialog1;
    TFileDialog *OpenDialog1;

public slots:
    void SpeedButton1Click();  // Add
    void SpeedButton2Click();  // Delete
    void SpeedButton3Click();  // Clear List
    void SpeedButton4Click();  // Save List
    void SpeedButton5Click();  // Load List
    void SpeedButton6Click();  // Create

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ListBox1SelectionChanged();
    void Place();

    TSiteList Sites_;
    TSiteListModel *Model_;
    bool Placing_ = false;  // shown: being centred
    bool Placed_ = false;   // centred with the frame the window manager told
};

extern TForm1 *Form1;
