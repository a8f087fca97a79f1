// The process's failure hooks: the unhandled-exception filter of Windows and
// the runtime library's handlers of pure virtual calls, failed allocations,
// invalid parameters and the abort behaviour.
//
// Faults of the process (SIGSEGV, SIGBUS, SIGILL, SIGFPE) reach the
// unhandled-exception filter as an exception record with the Windows code
// (EXCEPTION_ACCESS_VIOLATION for SIGSEGV and SIGBUS) and the faulting
// instruction's address where the host tells it, and the thread's registers
// at the fault as an AMD64 CONTEXT (control, integer, segment and
// floating-point parts); no exception parameters. A signal handler
// set later for one of those signals (signal, sigaction) takes the fault
// instead, and the filter gets it again once that handler is given back.
//
// The filter's answer: EXCEPTION_CONTINUE_EXECUTION returns to the faulting
// point; EXCEPTION_EXECUTE_HANDLER ends the process with the exception code as
// its exit code; EXCEPTION_CONTINUE_SEARCH (or no filter) hands the fault to
// the signal's action from before the first filter, as the system's error
// reporting would.
//
// The pure-call handler is called by the program's pure-virtual hook (a pure
// virtual function called during construction or destruction); without one the
// hook reports the call and ends the program through std::terminate. The new
// handler stands on std::set_new_handler: a failed allocation calls it with the
// size 0 (the runtime does not pass the requested size) and fails with
// std::bad_alloc when it answers 0. The invalid-parameter handler and the abort
// behaviour are only kept: nothing in winsim calls or reads them.
#pragma once

#include <cstddef>
#include <cstdint>

#include <winsim/types.h>

inline constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
inline constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
inline constexpr DWORD EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090;
inline constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
inline constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;

inline constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;
inline constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;
inline constexpr LONG EXCEPTION_CONTINUE_EXECUTION = -1;

struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
using PEXCEPTION_RECORD = EXCEPTION_RECORD*;

// The AMD64 processor context, in Windows' layout (1232 bytes).
inline constexpr DWORD CONTEXT_AMD64 = 0x00100000;
inline constexpr DWORD CONTEXT_CONTROL = CONTEXT_AMD64 | 0x1;
inline constexpr DWORD CONTEXT_INTEGER = CONTEXT_AMD64 | 0x2;
inline constexpr DWORD CONTEXT_SEGMENTS = CONTEXT_AMD64 | 0x4;
inline constexpr DWORD CONTEXT_FLOATING_POINT = CONTEXT_AMD64 | 0x8;
inline constexpr DWORD CONTEXT_DEBUG_REGISTERS = CONTEXT_AMD64 | 0x10;
inline constexpr DWORD CONTEXT_FULL = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_FLOATING_POINT;
inline constexpr DWORD CONTEXT_ALL = CONTEXT_FULL | CONTEXT_SEGMENTS | CONTEXT_DEBUG_REGISTERS;

struct alignas(16) M128A {
  ULONGLONG Low;
  LONGLONG High;
};

// The FXSAVE area.
struct alignas(16) XMM_SAVE_AREA32 {
  WORD ControlWord;
  WORD StatusWord;
  BYTE TagWord;
  BYTE Reserved1;
  WORD ErrorOpcode;
  DWORD ErrorOffset;
  WORD ErrorSelector;
  WORD Reserved2;
  DWORD DataOffset;
  WORD DataSelector;
  WORD Reserved3;
  DWORD MxCsr;
  DWORD MxCsr_Mask;
  M128A FloatRegisters[8];
  M128A XmmRegisters[16];
  BYTE Reserved4[96];
};

struct alignas(16) CONTEXT {
  DWORD64 P1Home, P2Home, P3Home, P4Home, P5Home, P6Home;
  DWORD ContextFlags;
  DWORD MxCsr;
  WORD SegCs, SegDs, SegEs, SegFs, SegGs, SegSs;
  DWORD EFlags;
  DWORD64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  DWORD64 Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
  DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
  DWORD64 Rip;
  XMM_SAVE_AREA32 FltSave;
  M128A VectorRegister[26];
  DWORD64 VectorControl;
  DWORD64 DebugControl;
  DWORD64 LastBranchToRip;
  DWORD64 LastBranchFromRip;
  DWORD64 LastExceptionToRip;
  DWORD64 LastExceptionFromRip;
};
static_assert(sizeof(CONTEXT) == 1232);
using PCONTEXT = CONTEXT*;

// The caller's registers as they will be when this call returns: Rip is the
// return address, Rsp the stack pointer after the return; the control,
// integer, segment and floating-point parts.
extern "C" void RtlCaptureContext(PCONTEXT contextRecord);

// Appends "<process id> <text>" as one line to <root>/system/debug-output.log.
void OutputDebugStringW(LPCWSTR outputString);

struct EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
};
using PEXCEPTION_POINTERS = EXCEPTION_POINTERS*;

using LPTOP_LEVEL_EXCEPTION_FILTER = LONG (*)(EXCEPTION_POINTERS* exceptionInfo);
// Answers the filter that was in force before.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

using _purecall_handler = void (*)();
_purecall_handler _set_purecall_handler(_purecall_handler handler);

using _PNH = int (*)(std::size_t size);
_PNH _set_new_handler(_PNH handler);

using _invalid_parameter_handler = void (*)(const wchar_t* expression, const wchar_t* function,
                                            const wchar_t* file, unsigned int line, std::uintptr_t reserved);
_invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler handler);

inline constexpr unsigned int _WRITE_ABORT_MSG = 0x1;
inline constexpr unsigned int _CALL_REPORTFAULT = 0x2;
// Sets the bits of `mask` to those of `flags`; answers the flags from before
// (both bits at the start of the process).
unsigned int _set_abort_behavior(unsigned int flags, unsigned int mask);

// Minidumps in the documented layout ("MDMP", a stream directory): system
// information (AMD64; the platform is Linux as Linux crash reporters write it,
// so readers take the modules for ELF files), the thread list (every thread's
// context and stack from its stack pointer up, at most 1 MiB), the module list
// (every mapped ELF file under the machine's name for it, with a CodeView
// record of the "BpEL" kind holding the file's build id), the exception when
// given, the memory list and the process id as misc information.
//
// The process's other threads are held still and read by a helper process
// that attaches to them with ptrace and reads the process's memory; the
// excepting thread's registers come from the exception pointers, which are
// read in the calling process (ClientPointers must be FALSE). Only the
// calling process can be dumped (ERROR_INVALID_PARAMETER otherwise). User
// streams and callbacks are not taken: a call that passes either fails with
// ERROR_NOT_SUPPORTED, so MiniDumpScanMemory, which acts through a callback,
// changes nothing. MiniDumpWithIndirectlyReferencedMemory adds, around each
// stack word that points into readable memory, the memory from 512 bytes
// below to 512 bytes above it (within that mapping), at most 8 MiB in all.
// The machine folder's host path (as UTF-8, wide or UTF-16 text) is blanked
// wherever the memory taken holds it: a Windows process knows no such folder.
// The dump is written through the file handle at its position; a handle that
// is no open file gives ERROR_INVALID_HANDLE, a full drive ERROR_DISK_FULL.
using MINIDUMP_TYPE = DWORD;
inline constexpr MINIDUMP_TYPE MiniDumpNormal = 0x0;
inline constexpr MINIDUMP_TYPE MiniDumpScanMemory = 0x10;
inline constexpr MINIDUMP_TYPE MiniDumpWithIndirectlyReferencedMemory = 0x40;

struct MINIDUMP_EXCEPTION_INFORMATION {
  DWORD ThreadId;
  PEXCEPTION_POINTERS ExceptionPointers;
  BOOL ClientPointers;
};
using PMINIDUMP_EXCEPTION_INFORMATION = MINIDUMP_EXCEPTION_INFORMATION*;
struct MINIDUMP_USER_STREAM_INFORMATION;
using PMINIDUMP_USER_STREAM_INFORMATION = MINIDUMP_USER_STREAM_INFORMATION*;
struct MINIDUMP_CALLBACK_INFORMATION;
using PMINIDUMP_CALLBACK_INFORMATION = MINIDUMP_CALLBACK_INFORMATION*;

BOOL MiniDumpWriteDump(HANDLE process, DWORD processId, HANDLE file, MINIDUMP_TYPE dumpType,
                       PMINIDUMP_EXCEPTION_INFORMATION exceptionParam,
                       PMINIDUMP_USER_STREAM_INFORMATION userStreamParam,
                       PMINIDUMP_CALLBACK_INFORMATION callbackParam);
