#pragma once

// A file dialog, kept as a component of its window (SaveDialog1,
// OpenDialog1): it remembers the full name last confirmed in it and offers it
// the next time. The dialog window itself exists only while Execute runs,
// and is the platform's, chosen by the build like the file layer: Qt's own
// dialog (FileDialogQt.cpp), which behaves the same on every desktop, and
// the system's own dialogs on Windows (FileDialogWin32.cpp).
//
// Both take any name as it stands, with no filter and no extension added,
// ask nothing before a file is replaced, and hand over read-only files and
// names of no file alike: whether the name can be written or read is for
// the save or the load to find out and report in the program's own words.

#include <QObject>
#include <QString>
#include <QWidget>

#include <string>

class TFileDialog : public QObject {
    Q_OBJECT
public:
    enum class TKind { Open, Save };

    TFileDialog(TKind kind, QWidget *owner) : QObject(owner), Kind_(kind), Owner_(owner) {}

    // Runs the dialog over its window, starting with FileName. True, with
    // FileName set to the full name confirmed, if the user confirmed one;
    // false if the user cancelled. Raises an error if the dialog cannot be
    // shown.
    bool Execute();
    QString FileName;
    // FileName as the core's file layer takes it: the system's own bytes on
    // POSIX systems, UTF-8 on Windows, whose layer makes UTF-16 of it.
    std::string FileNameBytes() const;

private:
    TKind Kind_;
    QWidget *Owner_;
};
