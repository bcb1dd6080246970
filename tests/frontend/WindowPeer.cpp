// Another process's window for the reload-notice tests: `fb_frontend_window_peer CLASS PARENT`
// makes a window of the class (a child of the X window PARENT, or top-level for 0), prints
// "ready <hwnd>", then "got <wParam> <lParam>" when the reload message arrives, and ends.

#include "Platform/Messages.h"
#include "Platform/Window.h"

#include <cstdio>
#include <cstdlib>

namespace {

UINT g_reload = 0;

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == g_reload) {
    std::printf("got %llu %lld\n", static_cast<unsigned long long>(wParam), static_cast<long long>(lParam));
    std::fflush(stdout);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const auto parent = reinterpret_cast<HWND>(std::strtoull(argv[2], nullptr, 10));
  g_reload = RegisterWindowMessageA("QuillmereReloadRegInfoMessage");
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = argv[1];
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, argv[1], "peer", (parent ? WS_CHILD : WS_POPUP) | WS_VISIBLE, 0, 0, 64, 48, parent,
                           nullptr, nullptr, nullptr);
  if (!w) return 3;
  std::printf("ready %llu\n", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(w)));
  std::fflush(stdout);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  return 0;
}
