// Files reached through the handle of their folder, as the native calls reach
// them: NtCreateFile opens one name relative to an open folder (never a path
// of several names), GetFileInformationByHandleEx lists a folder through its
// handle, SetFileInformationByHandle deletes an entry or changes its
// attributes through the entry's own handle. A program that opens each folder
// of a path this way with FILE_OPEN_REPARSE_POINT cannot be sent elsewhere by
// a link someone puts in place of a folder while it works.
#pragma once

#include <winsim/files.h>
#include <winsim/sysinfo.h>
#include <winsim/types.h>

inline constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = static_cast<NTSTATUS>(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
inline constexpr NTSTATUS STATUS_SHARING_VIOLATION = static_cast<NTSTATUS>(0xC0000043);
inline constexpr NTSTATUS STATUS_FILE_IS_A_DIRECTORY = static_cast<NTSTATUS>(0xC00000BA);
inline constexpr NTSTATUS STATUS_NOT_A_DIRECTORY = static_cast<NTSTATUS>(0xC0000103);

struct UNICODE_STRING {
  USHORT Length;  // in bytes, without a terminator
  USHORT MaximumLength;
  WCHAR* Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;

struct OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  void* SecurityDescriptor;
  void* SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;
inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x40;

struct IO_STATUS_BLOCK {
  NTSTATUS Status;
  ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

// NtCreateFile dispositions and options.
inline constexpr ULONG FILE_OPEN = 1;
inline constexpr ULONG FILE_CREATE = 2;
inline constexpr ULONG FILE_OPEN_IF = 3;
inline constexpr ULONG FILE_DIRECTORY_FILE = 0x1;
inline constexpr ULONG FILE_SYNCHRONOUS_IO_NONALERT = 0x20;
inline constexpr ULONG FILE_NON_DIRECTORY_FILE = 0x40;
inline constexpr ULONG FILE_OPEN_FOR_BACKUP_INTENT = 0x4000;
inline constexpr ULONG FILE_OPEN_REPARSE_POINT = 0x00200000;
// Information values of a successful NtCreateFile.
inline constexpr ULONG_PTR FILE_CREATED = 2;
inline constexpr ULONG_PTR FILE_OPENED = 1;

inline constexpr DWORD FILE_LIST_DIRECTORY = 0x0001;

// Opens or creates the entry `attributes->ObjectName`, one name, in the folder
// `attributes->RootDirectory` (a folder handle, not a link's). FILE_OPEN opens
// an existing entry, FILE_CREATE creates one where nothing (not even a link)
// stands, FILE_OPEN_IF opens it or creates it when nothing stands there; with
// FILE_DIRECTORY_FILE what is created is a folder. FILE_OPEN_REPARSE_POINT
// opens a link itself. With
// OBJ_CASE_INSENSITIVE the name is found without regard to case. Sharing, access
// and the machine's refused writes hold as for CreateFileW.
NTSTATUS NtCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES attributes,
                      PIO_STATUS_BLOCK ioStatus, PLARGE_INTEGER allocationSize, ULONG fileAttributes,
                      ULONG shareAccess, ULONG createDisposition, ULONG createOptions, void* eaBuffer,
                      ULONG eaLength);
// The Win32 code of a status.
ULONG RtlNtStatusToDosError(NTSTATUS status);

enum FILE_INFO_BY_HANDLE_CLASS {
  FileBasicInfo = 0,
  FileRenameInfo = 3,
  FileDispositionInfo = 4,
  FileFullDirectoryInfo = 14,
  FileFullDirectoryRestartInfo = 15,
};

struct FILE_BASIC_INFO {
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  DWORD FileAttributes;
};

struct FILE_DISPOSITION_INFO {
  BOOLEAN DeleteFile;
};

struct FILE_RENAME_INFO {
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;  // the folder that receives the entry, or null
  DWORD FileNameLength;  // in bytes, without a terminator
  WCHAR FileName[1];     // one name in RootDirectory, else a full path
};

struct FILE_FULL_DIR_INFO {
  ULONG NextEntryOffset;  // 0 on the last record of the buffer
  ULONG FileIndex;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER EndOfFile;
  LARGE_INTEGER AllocationSize;
  ULONG FileAttributes;
  ULONG FileNameLength;  // in bytes, without a terminator
  ULONG EaSize;          // the reparse tag of a link
  WCHAR FileName[1];
};

// FileFullDirectoryInfo: as many entries of the folder (without "." and "..")
// as the buffer holds, continuing where the last call stopped;
// FileFullDirectoryRestartInfo starts again from the first. The handle needs
// FILE_LIST_DIRECTORY. ERROR_NO_MORE_FILES when all were given.
BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID information,
                                  DWORD bufferSize);
// FileDispositionInfo deletes the entry the handle was opened at (a file, a
// link itself or an empty folder) at once, under DeleteFileW's rules; the
// handle needs DELETE. When another entry stands at its name by then (it was
// renamed away), nothing is deleted and the call fails with
// ERROR_FILE_NOT_FOUND. FileBasicInfo sets the attributes (the times must be
// 0, which leaves them); the handle needs FILE_WRITE_ATTRIBUTES.
// FileRenameInfo moves the file, folder or link the handle holds (it needs
// DELETE) to the name FileName, found without regard to case, of
// the folder RootDirectory on the same drive, under MoveFileExW's rules,
// replacing what stands there only when ReplaceIfExists (a link there is
// replaced, never followed). The handle then names the entry at its new
// place. When another entry stands at the handle's name by then, nothing
// moves and the call fails with ERROR_FILE_NOT_FOUND. Without RootDirectory,
// FileName is a full path whose folder is opened for the move.
BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID information,
                                DWORD bufferSize);
