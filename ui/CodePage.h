#pragma once

// How text that is not UTF-8 is shown: it is 8-bit text, as list files
// written on Windows in the system's code page hold it. Only the display
// decodes it; the bytes are kept as they are. No Qt here, so that the
// choice of code page can be tested on its own, Windows's under Wine.

#include <string>
#include <string_view>

// In the system's 8-bit (ANSI) code page on Windows, Windows-1252 where
// that is UTF-8; as Windows-1252 elsewhere. One platform file each:
// CodePageWin32.cpp and CodePageOther.cpp.
std::u16string EightBitText(std::string_view bytes);

// Windows-1252: Latin-1 but for bytes 80 to 9F, whose undefined 81, 8D, 8F,
// 90 and 9D stand for the control characters of the same number.
std::u16string Windows1252Text(std::string_view bytes);
