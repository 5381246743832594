// The functions of KERNEL, USER, DDEML and WINSOCK that the program calls,
// by ordinal. Each is a 16:16 slot in DGROUP that the loader fills through a
// relocation record; a .ne.imports record (slot, ordinal, module name) tells
// the NE writer which. A slot starts as FFFFh:0, the end of its relocation
// chain. Only the calls the program makes are listed.
        .code16

.macro IMPORT name, module, ordinal
        .section .data.imports, "aw", @progbits
        .balign 2
        .globl Imp_\name
Imp_\name: .word 0xFFFF, 0
        .section .ne.imports, "", @progbits
        .long Imp_\name
        .word \ordinal
        .asciz "\module"
.endm

        IMPORT LocalAlloc, KERNEL, 5
        IMPORT LocalFree, KERNEL, 7
        IMPORT LocalCompact, KERNEL, 13
        IMPORT WaitEvent, KERNEL, 30
        IMPORT InitTask, KERNEL, 91

        IMPORT MessageBox, USER, 1
        IMPORT InitApp, USER, 5
        IMPORT PostQuitMessage, USER, 6
        IMPORT GetTickCount, USER, 13
        IMPORT CreateWindow, USER, 41
        IMPORT DefWindowProc, USER, 107
        IMPORT GetMessage, USER, 108
        IMPORT PeekMessage, USER, 109
        IMPORT TranslateMessage, USER, 113
        IMPORT DispatchMessage, USER, 114
        IMPORT SetWindowLong, USER, 136
        IMPORT wvsprintf, USER, 421

        IMPORT DdeInitialize, DDEML, 2
        IMPORT DdeUninitialize, DDEML, 3
        IMPORT DdeCreateDataHandle, DDEML, 14
        IMPORT DdeCreateStringHandle, DDEML, 21
        IMPORT DdeQueryString, DDEML, 23
        IMPORT DdeNameService, DDEML, 27

        IMPORT accept, WINSOCK, 1
        IMPORT bind, WINSOCK, 2
        IMPORT closesocket, WINSOCK, 3
        IMPORT connect, WINSOCK, 4
        IMPORT getpeername, WINSOCK, 5
        IMPORT getsockname, WINSOCK, 6
        IMPORT getsockopt, WINSOCK, 7
        IMPORT ioctlsocket, WINSOCK, 12
        IMPORT listen, WINSOCK, 13
        IMPORT recv, WINSOCK, 16
        IMPORT recvfrom, WINSOCK, 17
        IMPORT select, WINSOCK, 18
        IMPORT send, WINSOCK, 19
        IMPORT sendto, WINSOCK, 20
        IMPORT setsockopt, WINSOCK, 21
        IMPORT shutdown, WINSOCK, 22
        IMPORT socket, WINSOCK, 23
        IMPORT gethostbyaddr, WINSOCK, 51
        IMPORT gethostbyname, WINSOCK, 52
        IMPORT getprotobyname, WINSOCK, 53
        IMPORT getprotobynumber, WINSOCK, 54
        IMPORT getservbyname, WINSOCK, 55
        IMPORT getservbyport, WINSOCK, 56
        IMPORT gethostname, WINSOCK, 57
        IMPORT WSAAsyncSelect, WINSOCK, 101
        IMPORT WSAGetLastError, WINSOCK, 111
        IMPORT WSASetLastError, WINSOCK, 112
        IMPORT WSACancelBlockingCall, WINSOCK, 113
        IMPORT WSAIsBlocking, WINSOCK, 114
        IMPORT WSAStartup, WINSOCK, 115
        IMPORT WSACleanup, WINSOCK, 116
        IMPORT __WSAFDIsSet, WINSOCK, 151

// The exports, by ordinal: (entry, ordinal, name).
        .section .ne.exports, "", @progbits
        .long Win16WindowEntry
        .word 1
        .asciz "EVENTHANDLER"
        .long Win16DdeEntry
        .word 2
        .asciz "DDECALLBACK16"

        .section .note.GNU-stack, "", @progbits
