#pragma once
// Dialogs from templates (DialogTemplate.h), drawn by GTK on the layer's GTK thread
// (GtkThread.h) as a window with each control exactly at its rectangle: dialog units times the
// dialog font's base units / 4 (x) and / 8 (y), the base units being the font's average width of
// the 52 Latin letters and its line height. "MS Shell Dlg" is the desktop's interface font.
//
// The dialog and its controls are windows of the calling thread without X windows of their own
// (Window.h's CreateUndrawnWindow), children in template order with their screen rectangles;
// window calls and messages work on them (WM_SETTEXT, WM_SETICON, EnableWindow, ShowWindow,
// SetWindowPos, SetFocus). Controls notify their dialog of user actions only, never of a
// programmatic change (CommonControls.h). Texts are in the ANSI code page and shown as UTF-8;
// a text that already is valid UTF-8 with bytes above 0x7F is shown as it stands; controls
// hand back the bytes they were given.

#include "Platform/Messages.h"
#include "Platform/MessageBox.h"
#include "Platform/Types.h"

using DLGPROC = INT_PTR(CALLBACK*)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

#define WM_INITDIALOG 0x0110u
#define WM_NEXTDLGCTL 0x0028u
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534B

#define DS_ABSALIGN 0x0001u
#define DS_SYSMODAL 0x0002u
#define DS_3DLOOK 0x0004u
#define DS_FIXEDSYS 0x0008u
#define DS_NOFAILCREATE 0x0010u
#define DS_LOCALEDIT 0x0020u
#define DS_SETFONT 0x0040u
#define DS_MODALFRAME 0x0080u
#define DS_NOIDLEMSG 0x0100u
#define DS_SETFOREGROUND 0x0200u
#define DS_CONTROL 0x0400u
#define DS_CENTER 0x0800u
#define DS_CENTERMOUSE 0x1000u
#define DS_CONTEXTHELP 0x2000u
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)

#define WS_EX_DLGMODALFRAME 0x00000001u
#define WS_EX_NOPARENTNOTIFY 0x00000004u
#define WS_EX_CLIENTEDGE 0x00000200u
#define WS_EX_CONTROLPARENT 0x00010000u
#define WS_EX_STATICEDGE 0x00020000u

// Extra window bytes of a dialog: the message result, the dialog procedure, the user's value.
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16
#define DLGWINDOWEXTRA 24

// Runs the dialog template `name` (RT_DIALOG) of the module modally on the calling thread and
// returns what EndDialog gave, after the dialog's WM_DESTROY. WM_INITDIALOG gets the first tab
// stop and param; TRUE puts the focus there. The dialog shows even without WS_VISIBLE; an owner
// of this process is disabled meanwhile; the caller's timers and posted and sent messages are
// still handled; the dialog is the thread's active window. WM_QUIT ends the run and is posted
// again. Runs nest. owner: a window of this process, another program's X window, or null.
// Keys: Tab and Shift+Tab over the enabled tab stops, Enter the focused push button or else the
// default one (IDOK without one), Esc IDCANCEL, the close button WM_CLOSE, Space clicks.
// -1 at once without a display; -1 with ERROR_RESOURCE_NAME_NOT_FOUND (no template) or
// ERROR_INVALID_DATA (a template the reader refuses, logged).
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param);
// As DialogBoxParamA with param 0.
inline INT_PTR DialogBoxA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc) {
  return DialogBoxParamA(instance, name, owner, proc, 0);
}
// Ends a modal run with result once the current message is handled; FALSE with
// ERROR_INVALID_WINDOW_HANDLE for a window that is no running dialog.
BOOL EndDialog(HWND dialog, INT_PTR result);
// The dialog's first child with that id (the first of several -1), null when none.
HWND GetDlgItem(HWND dialog, int id);
// The id of a child window; 0 for a top-level window or none.
int GetDlgCtrlID(HWND hwnd);
// SendMessageA to GetDlgItem(dialog, id); 0 when there is no such control.
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam);
// BM_SETCHECK on the control; FALSE when there is none.
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
// BM_GETCHECK of the control, 0 when there is none.
UINT IsDlgButtonChecked(HWND dialog, int id);
// WM_SETTEXT on the control.
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
// WM_GETTEXT of the control; the length copied.
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int maxCount);
// The default dialog processing: WM_CLOSE sends IDCANCEL (BN_CLICKED from the Cancel button when
// there is one), DM_GETDEFID / DM_SETDEFID keep the default push button, WM_INITDIALOG gives
// TRUE; the rest as DefWindowProcA.
LRESULT DefDlgProcA(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// Converts a rectangle from the dialog's units to pixels of its client area.
BOOL MapDialogRect(HWND dialog, LPRECT rect);
