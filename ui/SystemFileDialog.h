#pragma once

// Windows only: the system's own open and save dialogs (IFileOpenDialog,
// IFileSaveDialog), driven directly so that they take the options of ours,
// which Qt's native dialog cannot give: they start in the folder of the name
// last confirmed, ask nothing before a file is replaced, and hand over any
// name, read-only files and names of no file included, for the save or the
// load to try and, failing, to report in the program's own words.

#include <QString>

class QWidget;

class TSystemFileDialog {
public:
    explicit TSystemFileDialog(bool save) : Save_(save) {}

    // Runs the dialog over owner's window, starting with fileName (a full
    // name, or empty for the system's default folder). True, with fileName
    // set to the full name confirmed, if the user confirmed one; false if
    // the user cancelled. Raises an error if the dialog cannot be shown.
    bool Execute(QWidget *owner, QString &fileName) const;

private:
    bool Save_;
};
