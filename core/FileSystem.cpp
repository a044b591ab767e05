#include "core/FileSystem.h"

namespace filesys {
namespace {

TFileIO *Installed = nullptr;

}  // namespace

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
