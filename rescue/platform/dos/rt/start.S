// Start-up and the interrupt thunks of the DOS run time. Real mode, small
// model: CS is the code segment (linked at 0), DS = SS = ES the data
// segment (linked at 0, SS:SP set by DOS from the .EXE header). The C++ side
// is GCC's -m16 code, which calls with calll/retl and passes the first
// arguments in EAX, EDX, ECX (-mregparm=3).
#include "rt/limits.h"
        .code16

// ------------------------------------------------------------ start-up
        .section .text.start, "ax", @progbits
        .globl _start
_start:
        movw    %es, %dx                // ES = the PSP at entry
        movw    %ss, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movzwl  %sp, %esp               // 32-bit addressing reads all of ESP
        cld
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        movw    %dx, RtPspSegment
        movw    %ds, RtDataSegment
        movw    %ds, %cs:RtDataSegmentCs
        xorl    %ebp, %ebp
        calll   RtStart                 // does not return
        hlt

// Kept in the code segment: the only segment reachable through CS when SS,
// DS and ES cannot be trusted (after EXEC, inside INT 24h).
        .globl RtDataSegmentCs
RtDataSegmentCs: .word 0
exec_ss:        .word 0
exec_sp:        .long 0

// ------------------------------------------------- interrupt thunks
// void RtIntNN(DosRegs* r): EAX = r. Offsets: ax 0, bx 2, cx 4, dx 6, si 8,
// di 10, ds 12, es 14, flags 16.
.macro INTERRUPT_THUNK name, number
        .text
        .globl \name
\name:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %ds
        pushw   %es
        movl    %eax, %ebp              // SS-relative: SS = DS
        pushl   %ebp
        movw    14(%ebp), %es
        pushw   12(%ebp)
        movw    0(%ebp), %ax
        movw    2(%ebp), %bx
        movw    4(%ebp), %cx
        movw    6(%ebp), %dx
        movw    8(%ebp), %si
        movw    10(%ebp), %di
        popw    %ds
        int     $\number
        pushfw
        pushw   %es
        pushw   %ss
        popw    %ds
        movzwl  %sp, %ebp               // BP may not survive a BIOS call
        movl    4(%ebp), %ebp
        movw    %ax, 0(%ebp)
        movw    %bx, 2(%ebp)
        movw    %cx, 4(%ebp)
        movw    %dx, 6(%ebp)
        movw    %si, 8(%ebp)
        movw    %di, 10(%ebp)
        popw    14(%ebp)
        popw    16(%ebp)
        addl    $4, %esp
        popw    %es
        popw    %ds
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        cld
        retl
.endm

INTERRUPT_THUNK RtInt21, 0x21
INTERRUPT_THUNK RtInt10, 0x10
INTERRUPT_THUNK RtInt16, 0x16
INTERRUPT_THUNK RtInt2F, 0x2F

        .text
        .globl RtInt18
RtInt18:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        int     $0x18
        pushw   %ss
        popw    %ds
        pushw   %ss
        popw    %es
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        cld
        retl

// ------------------------------------------------------------- EXEC
// uint32_t RtExec(const char* path, void* block): EAX = path, EDX = block.
        .globl RtExec
RtExec:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %ds
        pushw   %es
        movw    %ss, %cs:exec_ss
        movl    %esp, %cs:exec_sp
        movl    %edx, %ebx              // ES:BX parameter block
        movl    %eax, %edx              // DS:DX program path
        movw    $0x4B00, %ax
        int     $0x21
        cli                             // flags keep CF through the moves
        movw    %cs:exec_ss, %ss
        movl    %cs:exec_sp, %esp
        sti
        popw    %es
        popw    %ds
        sbbl    %edx, %edx
        andl    $0x10000, %edx
        movzwl  %ax, %eax
        orl     %edx, %eax
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        cld
        retl


        .section .note.GNU-stack, "", @progbits
