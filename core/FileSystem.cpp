/*
 * Shared pieces of the file layer: the reasons' names, the system's error text trimmed for
 * messages, and the file-local pointer that CurrentIO falls back from to the platform's file
 * system while it is null.
 */
#include "core/FileSystem.h"

namespace filesys {
namespace {

TFileIO *Installed = nullptr;

}  // namespace

const char *ReasonText(TInPlaceReason reason)
{
    switch (reason) {
    case TInPlaceReason::None:
        return "none";
    case TInPlaceReason::NotAFile:
        return "not a file";
    case TInPlaceReason::OtherNames:
        return "other names";
    case TInPlaceReason::NoFolder:
        return "no folder";
    case TInPlaceReason::FolderClosed:
        return "folder closed";
    case TInPlaceReason::Owner:
        return "owner";
    case TInPlaceReason::Permissions:
        return "permissions";
    case TInPlaceReason::Attributes:
        return "attributes";
    case TInPlaceReason::Flags:
        return "flags";
    case TInPlaceReason::FolderChanged:
        return "folder changed";
    case TInPlaceReason::RenameRefused:
        return "rename refused";
    }
    // A value outside the enum's list gets an empty name.
    return "";
}

std::string SystemReason(TError error)
{
    std::string text = PlatformFileSystem().SystemText(error);
    // The byte is cast to unsigned char so that UTF-8 bytes stay above 0x20; for example "Access
    // is denied.\r\n" becomes "Access is denied".
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 0x20 || text.back() == '.'))
        text.pop_back();
    return text;
}

TFileIO &CurrentIO()
{
    return Installed ? *Installed : PlatformFileSystem();
}

void SetIO(TFileIO *io)
{
    // The pointer is stored, not owned: the wrapper must outlive its use, until SetIO(nullptr).
    Installed = io;
}

}  // namespace filesys
