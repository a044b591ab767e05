// Tells the Windows smoke test where a top-level window of the program is,
// through the platform's own calls, since under Wine the X window's size is
// not the client area's:
//   probe.exe TITLE          the window with that caption that no other owns
//   probe.exe --box TITLE    a message box with that caption: a window that
//                            another owns, or, as a box without an owner has
//                            the main window's caption, the topmost of two
//   probe.exe --dialog       the system's file dialog that is up
// Prints "WIDTH HEIGHT LEFT TOP" of the client area in screen coordinates and
// exits 0, or exits 1 if there is no such window.
//   probe.exe --close TITLE  closes the window with that caption, as its
//                            close box would
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

// The visible top-level windows with a caption, topmost first.
struct TSearch {
    const wchar_t *Title;
    HWND Owned = nullptr;
    HWND Unowned[2] = {nullptr, nullptr};
    int UnownedCount = 0;
};

BOOL CALLBACK Visit(HWND window, LPARAM data)
{
    auto *search = reinterpret_cast<TSearch *>(data);
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    if (!IsWindowVisible(window) || std::wcscmp(title, search->Title) != 0)
        return TRUE;
    if (GetWindow(window, GW_OWNER)) {
        if (!search->Owned)
            search->Owned = window;
    } else if (search->UnownedCount < 2) {
        search->Unowned[search->UnownedCount++] = window;
    }
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    HWND window = nullptr;
    if (argc == 2 && std::wcscmp(argv[1], L"--dialog") == 0) {
        window = FindWindowW(L"#32770", nullptr);
    } else if (argc == 3 && std::wcscmp(argv[1], L"--close") == 0) {
        window = FindWindowW(nullptr, argv[2]);
        return window && PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
    } else if (argc == 2 || (argc == 3 && std::wcscmp(argv[1], L"--box") == 0)) {
        TSearch search;
        search.Title = argv[argc - 1];
        EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
        if (argc == 2)
            window = search.UnownedCount == 1 ? search.Unowned[0] : search.Unowned[1];
        else
            window = search.Owned ? search.Owned : search.UnownedCount == 2 ? search.Unowned[0] : nullptr;
    } else {
        return 2;
    }
    if (!window || !IsWindowVisible(window))
        return 1;
    RECT client{};
    POINT origin{0, 0};
    GetClientRect(window, &client);
    ClientToScreen(window, &origin);
    std::printf("%ld %ld %ld %ld\n", client.right - client.left, client.bottom - client.top, origin.x, origin.y);
    return 0;
}
