#pragma once
// The shell's "open": web addresses and documents go to the desktop's opener (xdg-open),
// programs are started directly. No command interpreter is involved: every argument reaches
// the opener or the program as one element of its argument vector.

#include "Platform/Types.h"

// Results at or below 32 are errors.
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

// Opens file with the verb "open" (null and "" mean the same): an address with a scheme
// ("https:", "mailto:", ...) or a document or folder through xdg-open; a program (an
// executable file, also a bare name found in PATH) is started with parameters split by the C
// runtime's rules, in directory when given. Returns a value above 32 once the opener or the
// program has started (what the opener does then is not waited for); otherwise SE_ERR_FNF,
// SE_ERR_PNF, SE_ERR_ACCESSDENIED, or SE_ERR_NOASSOC for another verb or a missing opener.
HINSTANCE ShellExecuteA(HWND owner, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show);
#define ShellExecute ShellExecuteA
