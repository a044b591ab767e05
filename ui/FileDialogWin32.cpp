// The file dialogs on Windows: the system's own (IFileOpenDialog,
// IFileSaveDialog), driven directly through their COM interfaces, so that
// they take the options of ours, which Qt's native dialog cannot give: they
// start in the folder of the name last confirmed, ask nothing before a file
// is replaced, and hand over any name, read-only files and names of no file
// included.

#include "ui/FileDialog.h"

#include "core/FileSystem.h"

#include <QDir>
#include <QWidget>

#include <windows.h>

#include <shobjidl.h>

#include <stdexcept>
#include <string>

namespace {

// Releases a COM interface when it goes out of scope.
template <typename T> class TComPtr {
public:
    TComPtr() = default;
    ~TComPtr()
    {
        if (Ptr_)
            Ptr_->Release();
    }
    TComPtr(const TComPtr &) = delete;
    TComPtr &operator=(const TComPtr &) = delete;
    T *operator->() const { return Ptr_; }
    T *Get() const { return Ptr_; }
    T **Out() { return &Ptr_; }
    void **OutVoid() { return reinterpret_cast<void **>(&Ptr_); }

private:
    T *Ptr_ = nullptr;
};

// COM for this thread, for as long as the dialog runs (Qt has usually set it
// up already; then this only counts one more user).
class TComScope {
public:
    TComScope() : Result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~TComScope()
    {
        if (SUCCEEDED(Result_))
            ::CoUninitialize();
    }
    TComScope(const TComScope &) = delete;
    TComScope &operator=(const TComScope &) = delete;

private:
    HRESULT Result_;
};

const wchar_t *Wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

[[noreturn]] void Fail(HRESULT result)
{
    throw std::runtime_error("The file dialog cannot be shown. " +
                             filesys::SystemReason(static_cast<filesys::TError>(static_cast<DWORD>(result))));
}

void Check(HRESULT result)
{
    if (FAILED(result))
        Fail(result);
}

}  // namespace

bool TFileDialog::Execute()
{
    const bool save = Kind_ == TKind::Save;
    TComScope com;
    TComPtr<IFileDialog> dialog;
    Check(::CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IFileDialog, dialog.OutVoid()));

    // No filter, no extension added, no question before a file is replaced,
    // and every name handed over as it stands: whether it can be written or
    // read is for the save or the load to find out and report.
    FILEOPENDIALOGOPTIONS options = 0;
    Check(dialog->GetOptions(&options));
    options &= ~(FOS_OVERWRITEPROMPT | FOS_NOREADONLYRETURN | FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST | FOS_CREATEPROMPT |
                 FOS_STRICTFILETYPES | FOS_ALLOWMULTISELECT);
    options |= FOS_FORCEFILESYSTEM | FOS_NOVALIDATE | FOS_NOTESTFILECREATE | FOS_NOCHANGEDIR;
    Check(dialog->SetOptions(options));

    // The name last confirmed, in its own folder; before that the system's
    // own choice of folder and no name.
    if (!FileName.isEmpty()) {
        const QString full = QDir::toNativeSeparators(FileName);
        const qsizetype slash = full.lastIndexOf(u'\\');
        const QString folder = slash > 0 ? full.left(slash == 2 && full.at(1) == u':' ? 3 : slash) : QString();
        TComPtr<IShellItem> item;
        if (!folder.isEmpty() &&
            SUCCEEDED(::SHCreateItemFromParsingName(Wide(folder), nullptr, IID_IShellItem, item.OutVoid())))
            Check(dialog->SetFolder(item.Get()));
        Check(dialog->SetFileName(Wide(full.mid(slash + 1))));
    }

    const HWND window = Owner_ ? reinterpret_cast<HWND>(Owner_->window()->winId()) : nullptr;
    const HRESULT shown = dialog->Show(window);
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED))
        return false;
    Check(shown);

    TComPtr<IShellItem> result;
    Check(dialog->GetResult(result.Out()));
    wchar_t *path = nullptr;
    Check(result->GetDisplayName(SIGDN_FILESYSPATH, &path));
    const QString chosen = QString::fromWCharArray(path);
    ::CoTaskMemFree(path);
    if (chosen.isEmpty())
        return false;
    FileName = chosen;
    return true;
}

std::string TFileDialog::FileNameBytes() const
{
    return FileName.toUtf8().toStdString();
}
