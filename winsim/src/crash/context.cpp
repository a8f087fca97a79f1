// AMD64 processor contexts: captured from the running code or taken from a
// signal frame.
#include "context.h"

#include <ucontext.h>

#include <cstring>

// The assembly below stores through bare numeric offsets, so a field that moves must stop the
// build here instead of letting registers land in the wrong place.
static_assert(offsetof(CONTEXT, ContextFlags) == 0x30);
static_assert(offsetof(CONTEXT, SegCs) == 0x38);
static_assert(offsetof(CONTEXT, EFlags) == 0x44);
static_assert(offsetof(CONTEXT, Rax) == 0x78);
// Rip receives the return address and Rsp the stack pointer just above it, so a captured context
// describes the caller as it stands right after the call.
static_assert(offsetof(CONTEXT, Rip) == 0xF8);
// fxsave faults on a destination that is not 16-byte aligned; at this offset the area is aligned
// whenever the CONTEXT itself is.
static_assert(offsetof(CONTEXT, FltSave) == 0x100);
static_assert(sizeof(XMM_SAVE_AREA32) == 512);

// The general registers are saved first, so that the scratch register used
// afterwards is saved with its value at the call.
asm(R"(
  .text
  .globl RtlCaptureContext
  .type RtlCaptureContext, @function
RtlCaptureContext:
  movq %rax, 0x78(%rdi)
  movq %rcx, 0x80(%rdi)
  movq %rdx, 0x88(%rdi)
  movq %rbx, 0x90(%rdi)
  movq %rbp, 0xa0(%rdi)
  movq %rsi, 0xa8(%rdi)
  movq %rdi, 0xb0(%rdi)
  movq %r8, 0xb8(%rdi)
  movq %r9, 0xc0(%rdi)
  movq %r10, 0xc8(%rdi)
  movq %r11, 0xd0(%rdi)
  movq %r12, 0xd8(%rdi)
  movq %r13, 0xe0(%rdi)
  movq %r14, 0xe8(%rdi)
  movq %r15, 0xf0(%rdi)
  leaq 8(%rsp), %rax
  movq %rax, 0x98(%rdi)
  movq (%rsp), %rax
  movq %rax, 0xf8(%rdi)
  pushfq
  popq %rax
  movl %eax, 0x44(%rdi)
  movw %cs, 0x38(%rdi)
  movw %ds, 0x3a(%rdi)
  movw %es, 0x3c(%rdi)
  movw %fs, 0x3e(%rdi)
  movw %gs, 0x40(%rdi)
  movw %ss, 0x42(%rdi)
  stmxcsr 0x34(%rdi)
  fxsave 0x100(%rdi)
  movl $0x10000f, 0x30(%rdi)
  movq 0x78(%rdi), %rax
  ret
  .size RtlCaptureContext, .-RtlCaptureContext
)");

namespace winsim::crash {

void ContextFromSignal(const void* ucontext, CONTEXT& context) {
  // Fields that are not filled below, such as SegDs, SegEs and SegSs, read as zero.
  std::memset(&context, 0, sizeof context);
  const auto* uc = static_cast<const ucontext_t*>(ucontext);
  // The host keeps these registers in an order of its own, so each is copied by its index and not
  // as a block.
  const greg_t* r = uc->uc_mcontext.gregs;
  context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
  context.Rax = static_cast<DWORD64>(r[REG_RAX]);
  context.Rcx = static_cast<DWORD64>(r[REG_RCX]);
  context.Rdx = static_cast<DWORD64>(r[REG_RDX]);
  context.Rbx = static_cast<DWORD64>(r[REG_RBX]);
  context.Rsp = static_cast<DWORD64>(r[REG_RSP]);
  context.Rbp = static_cast<DWORD64>(r[REG_RBP]);
  context.Rsi = static_cast<DWORD64>(r[REG_RSI]);
  context.Rdi = static_cast<DWORD64>(r[REG_RDI]);
  context.R8 = static_cast<DWORD64>(r[REG_R8]);
  context.R9 = static_cast<DWORD64>(r[REG_R9]);
  context.R10 = static_cast<DWORD64>(r[REG_R10]);
  context.R11 = static_cast<DWORD64>(r[REG_R11]);
  context.R12 = static_cast<DWORD64>(r[REG_R12]);
  context.R13 = static_cast<DWORD64>(r[REG_R13]);
  context.R14 = static_cast<DWORD64>(r[REG_R14]);
  context.R15 = static_cast<DWORD64>(r[REG_R15]);
  context.Rip = static_cast<DWORD64>(r[REG_RIP]);
  context.EFlags = static_cast<DWORD>(r[REG_EFL]);
  // CS, GS and FS share one slot, 16 bits each.
  const auto segments = static_cast<unsigned long long>(r[REG_CSGSFS]);
  // A slot of 0x33 gives CS 0x33 and zero for GS and FS. The top 16 bits are not read.
  context.SegCs = static_cast<WORD>(segments & 0xFFFF);
  context.SegGs = static_cast<WORD>((segments >> 16) & 0xFFFF);
  context.SegFs = static_cast<WORD>((segments >> 32) & 0xFFFF);
  // A frame may come without floating-point state. The flag is then left out, so that a reader
  // does not take the zeros for register values.
  if (uc->uc_mcontext.fpregs) {
    static_assert(sizeof(*uc->uc_mcontext.fpregs) == sizeof(XMM_SAVE_AREA32));
    std::memcpy(&context.FltSave, uc->uc_mcontext.fpregs, sizeof context.FltSave);
    // CONTEXT holds MXCSR twice, and both places must agree.
    context.MxCsr = context.FltSave.MxCsr;
    context.ContextFlags |= CONTEXT_FLOATING_POINT;
  }
}

}  // namespace winsim::crash
