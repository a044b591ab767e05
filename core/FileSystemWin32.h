#pragma once

// What the Windows file layer offers besides the file system: its UTF-8 and
// UTF-16 conversions, and its own seam: the calls of a replace whose
// failures part-way (documented, but not to be had from a real system at
// will) tests bring about by putting calls of their own in place.

#include "core/FileSystem.h"

#include <windows.h>

#include <string>

namespace filesys::win32 {

// Names and texts between UTF-8, as the core keeps them, and the UTF-16 of
// the W functions.
std::wstring Widen(const std::string &text);
std::string Narrow(const std::wstring &wide);

struct TCalls {
    decltype(&::ReplaceFileW) ReplaceFile = &::ReplaceFileW;
    decltype(&::MoveFileExW) MoveFile = &::MoveFileExW;
};

// The calls the layer makes; tests may change them and must put them back.
TCalls &Calls();

}  // namespace filesys::win32
