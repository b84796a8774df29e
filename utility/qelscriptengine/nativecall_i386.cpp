// The i386 thunk behind CallNative: calls a function through its address with a run-time number
// of 32-bit words, for stdcall and cdecl callees alike.
//
//   uint32_t __cdecl QelInvokeExport(const void* function, const uint32_t* words, uint32_t count,
//                                    uint32_t* lastError);
//
// Frame while the callee runs (addresses growing downwards):
//   return address, saved ebp, ebx, esi, edi          <- edi holds this stack pointer
//   (alignment gap)
//   32 zeroed words                                    reached only by a callee that expects
//                                                      more parameters than it was given
//   words[count-1] ... words[0]                        <- esp at the call, 16-byte aligned
// After the call esp is set back from edi, so it does not matter how many bytes the callee
// removed. The last error is fetched before anything else runs on this thread.
#include <cstdint>

#if !defined(__i386__)
#error "nativecall_i386.cpp is for 32-bit x86 only"
#endif

asm(R"(
    .text
    .p2align 4
    .globl _QelInvokeExport
    .def _QelInvokeExport; .scl 2; .type 32; .endef
_QelInvokeExport:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl  12(%ebp), %esi          # words
    movl  16(%ebp), %ecx          # count
    movl  %esp, %edi              # the height to come back to
    leal  128(,%ecx,4), %eax      # arguments and 32 padding words
    subl  %eax, %esp
    andl  $-16, %esp
    xorl  %edx, %edx
1:  cmpl  %ecx, %edx              # words[0..count) to esp[0..count)
    jae   2f
    movl  (%esi,%edx,4), %eax
    movl  %eax, (%esp,%edx,4)
    incl  %edx
    jmp   1b
2:  leal  (%esp,%ecx,4), %edx     # then the padding
    movl  $32, %eax
3:  movl  $0, (%edx)
    addl  $4, %edx
    decl  %eax
    jnz   3b
    call  *8(%ebp)
    movl  %edi, %esp              # whatever the callee removed
    movl  %eax, %ebx              # the result
    call  *__imp__GetLastError@0
    movl  20(%ebp), %ecx
    movl  %eax, (%ecx)
    movl  %ebx, %eax
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
)");
