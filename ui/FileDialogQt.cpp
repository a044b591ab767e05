// The file dialogs everywhere but on Windows: Qt's own, which behave the
// same on every desktop.

#include "ui/FileDialog.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>

namespace {

// Qt's own file dialog reads double quotes in the name field as the syntax
// for several files ("a" "b"). Ours take one file, so a name with quotes is
// taken as typed.
class TSingleFileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    QString Chosen() const
    {
        if (!Chosen_.isEmpty())
            return Chosen_;
        return selectedFiles().value(0);
    }

    void accept() override
    {
        auto *edit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        const QString text = edit ? edit->text() : QString();
        if (!text.contains(u'"')) {
            QFileDialog::accept();
            return;
        }
        const QString path = directory().absoluteFilePath(text);
        if (QFileInfo(path).isDir()) {
            setDirectory(path);
            edit->clear();
            return;
        }
        Chosen_ = path;
        // Past QFileDialog's own accept, which would split the name at its quotes.
        QDialog::accept();  // NOLINT(bugprone-parent-virtual-call)
    }

private:
    QString Chosen_;
};

}  // namespace

bool TFileDialog::Execute()
{
    auto *dialog = new TSingleFileDialog(Owner_);
    dialog->setObjectName(objectName());
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setAcceptMode(Kind_ == TKind::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setSizeGripEnabled(true);
    if (!FileName.isEmpty())
        dialog->selectFile(FileName);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    const QString chosen = dialog->Chosen();
    // A dialog takes its time to go (its file system model's thread ends):
    // it goes once the event loop has shown what the command did with the
    // name, not while the user waits for the file they chose.
    QTimer::singleShot(0, dialog, &QObject::deleteLater);
    if (!accepted || chosen.isEmpty())
        return false;
    FileName = chosen;
    return true;
}

std::string TFileDialog::FileNameBytes() const
{
    return QFile::encodeName(FileName).toStdString();
}
