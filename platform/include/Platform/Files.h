#pragma once
// Files, folders and volumes by the path rules of Paths.h. File handles are kernel objects:
// CloseHandle closes them. Share modes are accepted and not enforced (Linux has no mandatory
// sharing); no handle is inherited by a started process unless its SECURITY_ATTRIBUTES ask.

#include "Platform/KernelObject.h"
#include "Platform/Types.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_ALL 0x10000000u

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000
#define FILE_FLAG_WRITE_THROUGH 0x80000000u

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_WRITE_THROUGH 0x00000008

#define FILE_CASE_PRESERVED_NAMES 0x00000002
#define FILE_UNICODE_ON_DISK 0x00000004

// Opens or creates a file (a folder only with FILE_FLAG_BACKUP_SEMANTICS). On success with
// CREATE_ALWAYS or OPEN_ALWAYS the last error is ERROR_ALREADY_EXISTS when the file was there,
// else 0. INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_FILE_EXISTS,
// ERROR_ACCESS_DENIED, ... on failure. "\\.\LCD" opens the monitor device, for
// GetDevicePowerState.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// Reads up to nNumberOfBytesToRead bytes (fewer only at the end of the file); with lpOverlapped,
// from its offset on. TRUE with 0 bytes at the end.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
// Writes all nNumberOfBytesToWrite bytes; with lpOverlapped, at its offset.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
// Moves the file pointer (a signed 32-bit distance, or 64 bits with the high part) and returns the
// low part of the new position, setting the last error to 0; INVALID_SET_FILE_POINTER with
// ERROR_NEGATIVE_SEEK before the start, the pointer unchanged.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
// As SetFilePointer with 64-bit values.
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod);
// Returns the low part of the size (the high part into *lpFileSizeHigh), setting the last error to
// 0; INVALID_FILE_SIZE with the error on failure.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
// Writes the 64-bit size.
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
// Writes the file's data through to the disk.
BOOL FlushFileBuffers(HANDLE hFile);

// FILE_ATTRIBUTE_DIRECTORY, _READONLY (no write permission) or _NORMAL; INVALID_FILE_ATTRIBUTES
// with ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when nothing is there.
DWORD GetFileAttributesA(LPCSTR lpFileName);
// Creates one folder; ERROR_ALREADY_EXISTS when the name is taken, ERROR_PATH_NOT_FOUND when the
// folder above is missing.
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// Deletes a file; ERROR_ACCESS_DENIED for a folder or a read-only file.
BOOL DeleteFileA(LPCSTR lpFileName);
// Renames a file or folder in one step; an existing target is replaced only with
// MOVEFILE_REPLACE_EXISTING (else ERROR_ALREADY_EXISTS); across file systems only with
// MOVEFILE_COPY_ALLOWED (else ERROR_NOT_SAME_DEVICE). A change of case alone renames.
BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
// Copies a file with its permissions and last-write time; ERROR_FILE_EXISTS when the target exists
// and bFailIfExists is set; a file is never copied onto itself (ERROR_SHARING_VIOLATION).
BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);
// Describes the volume of a drive root ("C:\", "Z:\"; null: the current directory's): no label,
// a serial number, the longest name, FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK and the
// Linux file-system type (such as "ext4"). Every out argument may be null.
BOOL GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                           LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize);
