#include "core/FileSystem.h"

namespace filesys {
namespace {

TFileIO *Installed = nullptr;

}  // namespace

const char *ReasonText(TInPlaceReason reason)
{
    switch (reason) {
    case TInPlaceReason::None:
        return "not written in place";
    case TInPlaceReason::NotAFile:
        return "not a regular file (a device, a FIFO)";
    case TInPlaceReason::OtherNames:
        return "the file has other names (hard links)";
    case TInPlaceReason::NoFolder:
        return "its folder cannot be found or looked into";
    case TInPlaceReason::FolderClosed:
        return "its folder takes no new file";
    case TInPlaceReason::Owner:
        return "a new file may not be given its owner and group";
    case TInPlaceReason::Permissions:
        return "a new file may not be given its permissions";
    case TInPlaceReason::Attributes:
        return "its extended attributes or ACL cannot be read or given to a new file";
    case TInPlaceReason::Flags:
        return "its file flags cannot be read or given to a new file";
    case TInPlaceReason::FolderChanged:
        return "its folder's entry changed during the save";
    case TInPlaceReason::RenameRefused:
        return "the system will not rename over it (a mount point, another device)";
    }
    return "";
}

std::string SystemReason(TError error)
{
    std::string text = PlatformFileSystem().SystemText(error);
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
    Installed = io;
}

}  // namespace filesys
