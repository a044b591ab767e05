#pragma once

// The Windows file layer's own seam: the calls of a replace whose failures
// part-way (documented, but not to be had from a real system at will) tests
// bring about by putting calls of their own in place.

#include "core/FileSystem.h"

#include <windows.h>

namespace filesys::win32 {

struct TCalls {
    decltype(&::ReplaceFileW) ReplaceFile = &::ReplaceFileW;
    decltype(&::MoveFileExW) MoveFile = &::MoveFileExW;
};

// The calls the layer makes; tests may change them and must put them back.
TCalls &Calls();

}  // namespace filesys::win32
