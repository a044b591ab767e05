#pragma once

#include <QString>

#include <string>
#include <string_view>

// Text is bytes everywhere but on screen. These convert at the window's edge.

// Decodes bytes for display: as UTF-8 where a line is valid UTF-8, otherwise
// byte for byte as Latin-1, so text from older 8-bit tools shows its accented
// characters instead of replacement marks. Lines are separated by '\n'.
QString ToDisplay(std::string_view bytes);

// The bytes of typed text, in the system's 8-bit encoding (UTF-8).
std::string FromInput(const QString &text);

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view bytes);
