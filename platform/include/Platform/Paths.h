#pragma once
// Paths between the system's Windows-style names and the Linux file system.
//
// A path may use '\' and '/' alike. "C:\" is $QUILLMERE_ROOT/drive_c (Program Files, Windows\System32
// and temp live there) and "Z:\" is the Linux root; a path that starts with '/' is a Linux
// path, one that starts with a single '\' lies on the current directory's drive, any other is
// relative to the current directory. Empty components and "." are dropped, ".." goes up by name.
// A component that does not exist as written is matched without regard to case in its folder,
// as the platform's file system does. Path bytes are UTF-8; they are never code-page converted.

#include "Platform/Types.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The Linux path that path names, resolved component by component; components that match
// nothing are kept as written. Empty for a path no Linux path stands for (a drive other than C:
// and Z:, a network or device path).
std::string HostPath(std::string_view path);
// The path the layer hands out for a Linux path: under "C:\" when it lies in drive C, else under
// "Z:\", with '\' separators; a relative path is taken from the current directory.
std::string WindowsPath(const std::filesystem::path& hostPath);
// $QUILLMERE_ROOT/drive_c, created with its Windows\System32, Program Files and temp folders.
std::filesystem::path DriveC();

}  // namespace platform

// Writes the absolute form of lpFileName (not checked for existence, case kept) with '\'
// separators and returns its length; the size needed (with the zero) when nBufferLength is too
// small; 0 with ERROR_PATH_NOT_FOUND for a drive the layer lacks. *lpFilePart, when asked for,
// points at the last component in the buffer (null when the path ends in '\').
DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart);
// Writes the current directory as a Windows path; length, or the size needed.
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
// Changes the current directory of the process; FALSE with the reason when it cannot.
BOOL SetCurrentDirectoryA(LPCSTR lpPathName);
// Writes "C:\temp\" (created when missing); length, or the size needed.
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
// Writes lpPathName\ + the first three bytes of lpPrefixString + hexadecimal number + ".TMP"
// into lpTempFileName (MAX_PATH bytes) and returns the number. With uUnique 0 the number is
// chosen so that no such file existed and the empty file is created (unique across processes);
// otherwise uUnique's low 16 bits are used and nothing is created. 0 on failure.
UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName);
// Writes "C:\Windows\System32"; length, or the size needed.
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
// Writes "C:\Windows"; length, or the size needed.
UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
