#include "ui/CodePage.h"

// Outside Windows there is no system code page for 8-bit text: the lists of
// the Windows tool are read as the code page most of them were written in.
std::u16string EightBitText(std::string_view bytes)
{
    return Windows1252Text(bytes);
}
