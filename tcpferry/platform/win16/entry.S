// The Win16 program's entry points and its one way into the system: the
// task's start, the generic far pascal call through an import slot, the
// two exported callbacks and the far copies.
//
// The C++ side is GCC's -m16 code: near calls (calll/retl), 32-bit address
// size, pointers that are offsets in DGROUP with DS = ES = SS, and the first
// three arguments in EAX, EDX, ECX (-mregparm=3). Windows enters with the
// high half of ESP left over from its own 32-bit stack, so every entry
// clears it before any C++ code addresses the stack. Win16 callees keep
// only the 16-bit halves of SI, DI, BP and DS: the call saves the 32-bit
// registers whole and takes SP back from BP.
        .code16

// ------------------------------------------------------------ start-up
// At entry DS = SS = DGROUP, ES = the PSP. InitTask (register based) sets
// up the local heap and answers AX = 1, DX = nCmdShow, SI = hPrevInstance,
// DI = hInstance and ES:BX = the command line. The BSS is cleared here,
// not trusted to the loader.
        .section .text.start, "ax", @progbits
        .globl _start
_start:
        movzwl  %sp, %esp
        lcallw  *Imp_InitTask
        movw    %ss, %bp                // InitTask may leave DS elsewhere
        movw    %bp, %ds
        orw     %ax, %ax
        jz      1f
        pushw   %es                     // the command line
        pushw   %bx
        pushw   %si                     // hPrevInstance
        pushw   %dx                     // nCmdShow
        pushw   %di                     // hInstance
        movw    %ds, %ax
        movw    %ax, %es
        cld
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        popw    %ax
        popw    %dx
        popw    %si
        popw    %bx
        popw    %cx
        movzwl  %ax, %eax
        movzwl  %dx, %edx
        shll    $16, %ecx
        movw    %bx, %cx
        movzwl  %si, %esi
        pushl   %esi
        xorl    %ebp, %ebp
        calll   Win16Start              // (hInstance, nCmdShow, line, hPrev): no return
1:      movw    $0x4C01, %ax
        int     $0x21

// ------------------------------------------------- far pascal calls
// uint32_t Win16Call(const FarSlot* slot, const uint16_t* words, uint16_t count)
// Pushes words[0], words[1] ... (a pascal callee takes its first argument
// from the highest address) and calls through the 16:16 slot. Returns
// DX:AX as one 32-bit value.
        .text
        .globl Win16Call
Win16Call:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    %esp, %ebp
        movl    %eax, %ebx
        movl    %edx, %esi
        movzwl  %cx, %ecx
        jcxz    2f
1:      pushw   (%si)
        addw    $2, %si
        loop    1b
2:      lcallw  *(%bx)
        movw    %ss, %cx                // the callee may leave DS and ES elsewhere
        movw    %cx, %ds
        movw    %cx, %es
        cld
        movzwl  %bp, %esp
        shll    $16, %edx
        movw    %ax, %dx
        movl    %edx, %eax
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

// ------------------------------------------------------------ callbacks
// Both run on the task's own stack (SS = DGROUP), so DS comes from SS: no
// instance thunk and no patched prologue.
.macro CALLBACK_ENTER
        pushw   %bp
        movw    %sp, %bp
        pushw   %ds
        pushw   %es
        pushl   %esi
        pushl   %edi
        pushl   %ebx
        pushl   %ebp
        movw    %ss, %ax
        movw    %ax, %ds
        movw    %ax, %es
        cld
        movzwl  %sp, %esp
        movzwl  %bp, %ebp
.endm

.macro CALLBACK_LEAVE
        movl    %eax, %edx
        shrl    $16, %edx               // DX:AX
        popl    %ebp
        popl    %ebx
        popl    %edi
        popl    %esi
        popw    %es
        popw    %ds
        popw    %bp
.endm

// LRESULT FAR PASCAL (HWND, UINT, WPARAM, LPARAM): ordinal 1.
// From BP: 2 the return address, 6 lParam, 10 wParam, 12 message, 14 hwnd.
        .globl Win16WindowEntry
Win16WindowEntry:
        CALLBACK_ENTER
        pushl   6(%bp)
        movzwl  14(%bp), %eax
        movzwl  12(%bp), %edx
        movzwl  10(%bp), %ecx
        calll   Win16WindowProc
        addl    $4, %esp
        CALLBACK_LEAVE
        lretw   $10

// HDDEDATA FAR PASCAL (UINT type, UINT format, HCONV, HSZ, HSZ, HDDEDATA,
// DWORD, DWORD): ordinal 2. From BP: 6 data2, 10 data1, 14 data, 18 hsz2,
// 22 hsz1, 26 conversation, 30 format, 32 type: 28 bytes of arguments, as
// Windows passes them. Wine's DDEML passes type and format as 32-bit values
// instead (32 bytes: format 30-33, type 34-37). Windows never passes a
// transaction type of 0, and under Wine the word at 32 is the high half of
// the format, always 0: that word tells the two layouts apart, and the
// entry takes its arguments and its return count from the one it finds.
        .globl Win16DdeEntry
Win16DdeEntry:
        CALLBACK_ENTER
        pushl   6(%bp)
        pushl   10(%bp)
        pushl   14(%bp)
        pushl   18(%bp)
        pushl   22(%bp)
        movl    26(%bp), %ecx
        movzwl  30(%bp), %edx
        movzwl  32(%bp), %eax
        orw     %ax, %ax
        jz      1f
        calll   Win16DdeProc
        addl    $20, %esp
        CALLBACK_LEAVE
        lretw   $28
1:      movzwl  34(%bp), %eax
        calll   Win16DdeProc
        addl    $20, %esp
        CALLBACK_LEAVE
        lretw   $32

// void Win16CopyIn(void* to, uint32_t from /* 16:16 */, uint16_t count)
// Copies from a far address into DGROUP.
        .globl Win16CopyIn
Win16CopyIn:
        pushl   %esi
        pushl   %edi
        pushw   %ds
        movw    %ax, %di                // ES = DGROUP already
        movw    %dx, %si
        shrl    $16, %edx
        movw    %dx, %ds
        rep movsb
        popw    %ds
        popl    %edi
        popl    %esi
        retl

// void Win16Exit(uint8_t code): ends the task.
        .globl Win16Exit
Win16Exit:
        movb    $0x4C, %ah
        int     $0x21
        hlt

        .section .note.GNU-stack, "", @progbits
