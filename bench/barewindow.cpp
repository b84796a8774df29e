// barewindow.exe BITMAP.bmp EVENT
// The reference of the start-up benchmark: a plain Win32 popup window of the skin's size that
// paints one bitmap (loaded from a BMP file) and sets EVENT after its first paint.
#include <windows.h>
#include <shellapi.h>

namespace {
// Loaded once in wWinMain before the window exists; its size sets both the window size and the
// area each paint copies.
HBITMAP g_bitmap = nullptr;
const wchar_t* g_event = nullptr;
// Makes only the first WM_PAINT open and set the event; later repaints skip it.
bool g_signalled = false;

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC hdc = BeginPaint(hwnd, &ps);
      HDC memory = CreateCompatibleDC(hdc);
      HGDIOBJ old = SelectObject(memory, g_bitmap);
      BITMAP info{};
      GetObjectW(g_bitmap, sizeof info, &info);
      BitBlt(hdc, 0, 0, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
      SelectObject(memory, old);
      DeleteDC(memory);
      EndPaint(hwnd, &ps);
      if (!g_signalled) {
        g_signalled = true;
        // If the name opens no event, nothing is set and the window simply keeps painting.
        if (HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, g_event)) {
          SetEvent(event);
          CloseHandle(event);
        }
      }
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}
}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 3) return 2;
  g_event = argv[2];
  g_bitmap = static_cast<HBITMAP>(LoadImageW(nullptr, argv[1], IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
  if (!g_bitmap) return 3;
  BITMAP info{};
  // The bitmap's width and height become the window size, so the popup fits it exactly.
  GetObjectW(g_bitmap, sizeof info, &info);
  WNDCLASSW wc{};
  wc.lpfnWndProc = WndProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = L"QelBareWindow";
  if (!RegisterClassW(&wc)) return 4;
  // WS_POPUP has no frame or caption, so the client area equals the bitmap; WS_VISIBLE shows it
  // without ShowWindow, and the first WM_PAINT comes through the loop below.
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 40, 40, info.bmWidth, info.bmHeight,
                              nullptr, nullptr, instance, nullptr);
  if (!hwnd) return 5;
  MSG msg;
  // WM_DESTROY posts WM_QUIT, which makes GetMessageW return 0; an error returns -1, and both end
  // the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
