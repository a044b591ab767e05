#pragma once

// What assistive technology (a screen reader, through the platform's
// accessibility bridge) sees of the program's own widget classes: the two
// windows as windows without their drawn bevels, the list box as a list of
// rows that can be read and selected, and the flat buttons as push buttons.

// Installs the accessibility factories; the windows call it, once is enough.
void InstallAccessibility();
