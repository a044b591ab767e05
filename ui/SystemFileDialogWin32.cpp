// The system's file dialogs on Windows, through their COM interfaces.

#include "ui/SystemFileDialog.h"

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
    wchar_t text[256] = {};
    const DWORD size = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(result), 0, text, 256, nullptr);
    QString reason = QString::fromWCharArray(text, static_cast<int>(size)).trimmed();
    while (reason.endsWith(u'.'))
        reason.chop(1);
    if (reason.isEmpty())
        reason = QStringLiteral("Error 0x%1").arg(static_cast<unsigned long>(result), 8, 16, QLatin1Char('0'));
    throw std::runtime_error(("The file dialog cannot be shown. " + reason).toStdString());
}

void Check(HRESULT result)
{
    if (FAILED(result))
        Fail(result);
}

}  // namespace

bool TSystemFileDialog::Execute(QWidget *owner, QString &fileName) const
{
    TComScope com;
    TComPtr<IFileDialog> dialog;
    Check(::CoCreateInstance(Save_ ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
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
    if (!fileName.isEmpty()) {
        const QString full = QDir::toNativeSeparators(fileName);
        const qsizetype slash = full.lastIndexOf(u'\\');
        const QString folder = slash > 0 ? full.left(slash == 2 && full.at(1) == u':' ? 3 : slash) : QString();
        TComPtr<IShellItem> item;
        if (!folder.isEmpty() &&
            SUCCEEDED(::SHCreateItemFromParsingName(Wide(folder), nullptr, IID_IShellItem, item.OutVoid())))
            Check(dialog->SetFolder(item.Get()));
        Check(dialog->SetFileName(Wide(full.mid(slash + 1))));
    }

    const HWND window = owner ? reinterpret_cast<HWND>(owner->window()->winId()) : nullptr;
    const HRESULT shown = dialog->Show(window);
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED))
        return false;
    Check(shown);

    TComPtr<IShellItem> result;
    Check(dialog->GetResult(result.Out()));
    wchar_t *path = nullptr;
    Check(result->GetDisplayName(SIGDN_FILESYSPATH, &path));
    fileName = QString::fromWCharArray(path);
    ::CoTaskMemFree(path);
    return !fileName.isEmpty();
}
