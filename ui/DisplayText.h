#pragma once

#include <QString>

#include <string>
#include <string_view>

// Text is bytes everywhere but on screen. These convert at the window's edge.

// Decodes bytes for display: as UTF-8 where a line is valid UTF-8, otherwise
// as 8-bit text in the code page EightBitText (CodePage.h) chooses, so that
// lists from older 8-bit tools show their letters instead of replacement
// marks. Lines are separated by '\n'.
QString ToDisplay(std::string_view bytes);

// The bytes of typed text, in the system's 8-bit encoding (UTF-8).
std::string FromInput(const QString &text);
