// The other process of the cross-process tests:
//   number <name>         prints the number registered under name
//   serve [parent] [n]    makes a "Direct3D Window" (a child of the X window parent when given,
//                         0: top-level), prints "ready <hwnd>", then prints "got <wParam>
//                         <lParam>" for each reload message and "close" for WM_CLOSE; ends after
//                         n reload messages (default 1) or 10 s
//   running               prints SPI_GETSCREENSAVERRUNNING
//   declare               declares a screen saver running and ends without taking it back

#include "Platform/Messages.h"
#include "Platform/SystemParameters.h"
#include "Platform/Timers.h"
#include "Platform/Window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

UINT g_reload = 0;
int g_left = 1;

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == g_reload) {
    std::printf("got %llu %lld\n", static_cast<unsigned long long>(wParam), static_cast<long long>(lParam));
    std::fflush(stdout);
    if (--g_left == 0) PostQuitMessage(0);
    return 0;
  }
  if (msg == WM_CLOSE) {
    std::printf("close\n");
    std::fflush(stdout);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "number") == 0) {
    std::printf("%u\n", RegisterWindowMessageA(argv[2]));
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "running") == 0) {
    BOOL running = FALSE;
    SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0);
    std::printf("%d\n", running);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "declare") == 0) {
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);
    std::printf("declared\n");
    return 0;
  }
  if (argc < 2 || std::strcmp(argv[1], "serve") != 0) return 2;
  const auto parent = reinterpret_cast<HWND>(argc >= 3 ? std::strtoull(argv[2], nullptr, 10) : 0);
  if (argc >= 4) g_left = std::atoi(argv[3]);
  g_reload = RegisterWindowMessageA("QuillmereReloadRegInfoMessage");
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "Direct3D Window";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "Direct3D Window", "Fellbrook peer", (parent ? WS_CHILD : WS_POPUP) | WS_VISIBLE, 0, 0,
                           64, 48, parent, nullptr, nullptr, nullptr);
  if (!w) return 3;
  SetTimer(nullptr, 0, 10000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(4); });
  std::printf("ready %llu\n", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(w)));
  std::fflush(stdout);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  return static_cast<int>(msg.wParam);
}
