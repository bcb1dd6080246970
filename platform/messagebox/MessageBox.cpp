/*
 * Chooses between a GTK dialog and the log for each message box. MessageBoxA decodes type into a
 * Box once, so both back ends receive a filled button list and a default index inside it.
 */
#include "Platform/MessageBox.h"

#include "MessageBoxes.h"
#include "Platform/CodePages.h"
#include "Platform/Errors.h"
#include "Platform/Locations.h"

#include <cstdlib>
#include <cstring>

namespace platform {

std::filesystem::path MessageBoxLogPath() { return QuillmereRoot() / "messagebox.log"; }

}  // namespace platform

using namespace platform;

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  static const std::vector<int> kSets[] = {
      {IDOK}, {IDOK, IDCANCEL}, {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
      {IDYES, IDNO}, {IDRETRY, IDCANCEL}, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}};
  // The low four bits index kSets, whose order follows the MB_ values: MB_YESNO is 4.
  const UINT set = type & 0xF;
  if (set >= std::size(kSets)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  boxes::Box box{owner, AnsiToUtf8(caption ? caption : "Error"), AnsiToUtf8(text ? text : ""), type, kSets[set], 0};
  const int wanted = static_cast<int>((type >> 8) & 0xF);
  // MB_DEFBUTTON2 is 0x100 and gives 1; with MB_OK's single button that is out of range and falls
  // back to 0.
  box.defaultButton = wanted < static_cast<int>(box.buttons.size()) ? wanted : 0;
  const char* mode = std::getenv("QUILLMERE_MESSAGEBOX");
  const char* display = std::getenv("DISPLAY");
  // Under a screensaver daemon's window nobody would see a box, and it would keep the program.
  const char* daemonWindow = std::getenv("XSCREENSAVER_WINDOW");
  int result = 0;
  // Show comes last, so GTK is not touched once another condition has chosen the log.
  if ((mode && std::strcmp(mode, "log") == 0) || !display || !*display || (daemonWindow && *daemonWindow) ||
      !boxes::Show(box, &result))
    result = boxes::Log(box);
  return result;
}
