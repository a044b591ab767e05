// Tells the Windows smoke test where a top-level window of the program is,
// through the platform's own calls, since under Wine the X window's size is
// not the client area's:
//   probe.exe TITLE     the window with that caption
//   probe.exe --dialog  the system's file dialog that is up
// Prints "WIDTH HEIGHT LEFT TOP" of the client area in screen coordinates and
// exits 0, or exits 1 if there is no such window.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2)
        return 2;
    const bool dialog = std::wcscmp(argv[1], L"--dialog") == 0;
    HWND window = dialog ? FindWindowW(L"#32770", nullptr) : FindWindowW(nullptr, argv[1]);
    if (!window || !IsWindowVisible(window))
        return 1;
    RECT client{};
    POINT origin{0, 0};
    GetClientRect(window, &client);
    ClientToScreen(window, &origin);
    std::printf("%ld %ld %ld %ld\n", client.right - client.left, client.bottom - client.top, origin.x, origin.y);
    return 0;
}
