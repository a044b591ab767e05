#include "ui/CodePage.h"

// Outside Windows there is no system code page for 8-bit text: it is shown
// as Windows-1252, the code page of Windows in English and the languages of
// Western Europe.
std::u16string EightBitText(std::string_view bytes)
{
    return Windows1252Text(bytes);
}
