#include "ui/CodePage.h"

#include <windows.h>

// The system's ANSI code page, the one 8-bit lists written on this system are
// in; a system whose code page is UTF-8 (65001) has no 8-bit one, so
// Windows-1252 stands in.
std::u16string EightBitText(std::string_view bytes)
{
    const UINT codePage = ::GetACP();
    if (codePage == CP_UTF8 || bytes.empty())
        return Windows1252Text(bytes);
    const int size = static_cast<int>(bytes.size());
    const int length = ::MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), length);
    return std::u16string(wide.begin(), wide.end());
}
