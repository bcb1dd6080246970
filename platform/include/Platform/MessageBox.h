#pragma once
// Message boxes. With a display, a modal GTK dialog with the caption, text (ANSI code page),
// buttons and icon, above the owner, made on the layer's GTK thread (GtkThread.h) whatever
// thread calls; the caller waits, handling messages sent to its windows. Without a display,
// under a screensaver daemon's window ($XSCREENSAVER_WINDOW set), or with QUILLMERE_MESSAGEBOX=log
// in the environment (the tests' setting), nothing is shown:
// caption and text go to standard error and are appended to the box log (MessageBoxLogPath), and
// the default button's result comes back at once. A log record reads
//   caption: <caption>
//   text: <text, with "\n" for a line end and "\\" for a backslash>
//   style: 0x<style, 8 hex digits>
//   result: <result>
// followed by an empty line.

#include "Platform/Types.h"

#include <filesystem>

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_CANCELTRYCONTINUE 0x00000006u
#define MB_ICONHAND 0x00000010u
#define MB_ICONERROR 0x00000010u
#define MB_ICONSTOP 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONWARNING 0x00000030u
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONINFORMATION 0x00000040u
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFBUTTON4 0x00000300u
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDTRYAGAIN 10
#define IDCONTINUE 11

// Shows the box and returns the button chosen (IDOK, IDCANCEL, ...; closing the dialog counts as
// Cancel, or as OK for a box with only OK); 0 with ERROR_INVALID_PARAMETER for an unknown
// button set. caption null: "Error".
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

namespace platform {

// The box log: messagebox.log in QuillmereRoot().
std::filesystem::path MessageBoxLogPath();

}  // namespace platform
