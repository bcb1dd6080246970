/*
 * Gives the other Platform headers one shared vocabulary of integer, pointer and handle types,
 * packing macros and plain records, with no state or functions of its own. LONG, ULONG and DWORD
 * are fixed 32-bit types because long has 64 bits on LP64, while the _PTR types follow the pointer
 * size. WCHAR is plain wchar_t, so wide text does not have the 16-bit units of Windows.
 */
#pragma once
// Basic Win32 data types with their documented widths (LLP64 sizes kept on LP64 Linux).

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK
#define APIENTRY
#define STDMETHODCALLTYPE
#define CONST const

using BOOL = int;
using BOOLEAN = unsigned char;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using INT = int;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using DWORD64 = std::uint64_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = ULONG_PTR;
using SIZE_T = std::size_t;
using FLOAT = float;
using CHAR = char;
using UCHAR = unsigned char;
using WCHAR = wchar_t;
using HRESULT = std::int32_t;
using ATOM = WORD;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using COLORREF = DWORD;

using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using PBYTE = BYTE*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using PDWORD = DWORD*;
using LPLONG = LONG*;
using PLONG = LONG*;
using LPBOOL = BOOL*;
using LPINT = int*;
using LPWORD = WORD*;
using PULONG = ULONG*;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu

// Opaque handle types: distinct pointer types so that handles of different kinds do not mix.
#define FB_DECLARE_HANDLE(name) struct name##__; using name = name##__*
using HANDLE = void*;
using PHANDLE = HANDLE*;
using LPHANDLE = HANDLE*;
// Expands to struct HWND__ and the alias HWND for a pointer to it. The struct stays incomplete
// here, so passing an HDC as an HWND fails to compile, though either still converts to HANDLE, a
// void*.
FB_DECLARE_HANDLE(HWND);
FB_DECLARE_HANDLE(HINSTANCE);
FB_DECLARE_HANDLE(HKEY);
FB_DECLARE_HANDLE(HDC);
FB_DECLARE_HANDLE(HICON);
FB_DECLARE_HANDLE(HMENU);
FB_DECLARE_HANDLE(HBITMAP);
FB_DECLARE_HANDLE(HBRUSH);
FB_DECLARE_HANDLE(HFONT);
FB_DECLARE_HANDLE(HMONITOR);
FB_DECLARE_HANDLE(HRSRC);
FB_DECLARE_HANDLE(HGDIOBJ__);
using HMODULE = HINSTANCE;
using HCURSOR = HICON;
using HGLOBAL = HANDLE;
using HLOCAL = HANDLE;
using PHKEY = HKEY*;
using FARPROC = LONG_PTR (*)();

// All bits set, so a null test does not catch it: CreateToolhelp32Snapshot fails with this value,
// CreateEventA with null.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

#define MAKEWORD(a, b) (static_cast<WORD>((static_cast<BYTE>(a)) | (static_cast<WORD>(static_cast<BYTE>(b)) << 8)))
#define MAKELONG(a, b) (static_cast<LONG>((static_cast<WORD>(a)) | (static_cast<DWORD>(static_cast<WORD>(b)) << 16)))
// The DWORD step stops sign extension: MAKELONG(0, 0x8000) is negative, yet this gives 0x80000000,
// not 0xFFFFFFFF80000000.
#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xFFFF))
// Takes bits 16 to 31 as unsigned, so a packed -1 reads as 65535 until cast to SHORT.
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xFFFF))
#define LOBYTE(w) (static_cast<BYTE>(static_cast<DWORD_PTR>(w) & 0xFF))
#define HIBYTE(w) (static_cast<BYTE>((static_cast<DWORD_PTR>(w) >> 8) & 0xFF))

struct POINT { LONG x; LONG y; };
using LPPOINT = POINT*;
struct SIZE { LONG cx; LONG cy; };
struct RECT { LONG left; LONG top; LONG right; LONG bottom; };
using LPRECT = RECT*;
using LPCRECT = const RECT*;

// LowPart comes first to match little-endian order: a QuadPart of 2^32 + 5 reads as HighPart 1,
// LowPart 5.
union LARGE_INTEGER {
  struct { DWORD LowPart; LONG HighPart; };
  LONGLONG QuadPart;
};
union ULARGE_INTEGER {
  struct { DWORD LowPart; DWORD HighPart; };
  ULONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

// Aligned to 4 bytes only, so combine the halves by shifting instead of casting the pointer to
// ULONGLONG*.
struct FILETIME { DWORD dwLowDateTime; DWORD dwHighDateTime; };
using LPFILETIME = FILETIME*;

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using REFGUID = const GUID&;
using IID = GUID;
using REFIID = const IID&;

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// wDayOfWeek sits between month and day, which matters to positional initialisers.
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

// Offset and OffsetHigh form one 64-bit file position: 5 GiB is OffsetHigh 1, Offset 0x40000000.
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;
