// The INT 24h entry of the DOS layer (see critical.cpp).
#include "rt/limits.h"
        .code16
        .text
// ------------------------------------------------------- INT 24h
// DOS calls it with AH = flags, AL = drive, DI = error code, on its own
// stack with DS and ES its own; the answer goes back in AL. Every other
// register is kept. The handler runs on RtCriticalStack, in the data
// segment, so the compiled code finds SS = DS.
        .globl RtCriticalEntry
RtCriticalEntry:
        pushw   %ds
        pushw   %es
        pushal
        movw    %cs:RtDataSegmentCs, %bx
        movw    %ss, %cs:critical_ss
        movl    %esp, %cs:critical_sp
        movw    %bx, %ss
        movl    $RtCriticalStack + RT_CRITICAL_STACK_SIZE, %esp
        movw    %bx, %ds
        movw    %bx, %es
        cld
        movzbl  %al, %eax
        movzwl  %di, %edx
        andl    $0xFF, %edx
        calll   RtCriticalDispatch
        movw    %cs:critical_ss, %ss
        movl    %cs:critical_sp, %esp
        movw    %sp, %bp
        movb    %al, 28(%bp)            // AL of the saved EAX (pushal: EAX on top)
        popal
        popw    %es
        popw    %ds
        iret

critical_ss:    .word 0
critical_sp:    .long 0

        .section .note.GNU-stack, "", @progbits
