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
//   probe.exe --clipboard    prints the clipboard's text as Windows gives it
//                            to programs (CF_UNICODETEXT), in UTF-8, and
//                            exits 1 if it holds no text
//   probe.exe --formats      prints the name of each format the clipboard
//                            offers, one a line
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <string>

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

// The clipboard's text, or its formats' names.
int Clipboard(bool formats)
{
    if (!OpenClipboard(nullptr))
        return 1;
    _setmode(_fileno(stdout), _O_BINARY);
    int status = 0;
    if (formats) {
        for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format)) {
            char name[256] = {};
            if (GetClipboardFormatNameA(format, name, sizeof name) > 0)
                std::printf("%s\n", name);
            else
                std::printf("#%u\n", format);
        }
    } else if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        const auto *text = static_cast<const wchar_t *>(GlobalLock(data));
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
        GlobalUnlock(data);
        std::fwrite(utf8.data(), 1, utf8.size() - 1, stdout);  // without its NUL
    } else {
        status = 1;
    }
    CloseClipboard();
    return status;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc == 2 && (std::wcscmp(argv[1], L"--clipboard") == 0 || std::wcscmp(argv[1], L"--formats") == 0))
        return Clipboard(std::wcscmp(argv[1], L"--formats") == 0);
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
