// The stack probe that the compiler calls before it lowers the stack pointer by more than a
// page. Windows commits a thread's stack one guard page at a time, so every page of the new
// frame is touched from the top down before the caller moves the stack pointer past it.
// In: x15, the frame's size in units of 16 bytes. Changes x16 and x17 only, as the compiler
// expects; the caller lowers the stack pointer itself.
    .text
    .p2align 2
    .globl __chkstk
    .def __chkstk
    .scl 2
    .type 32
    .endef
    .seh_proc __chkstk
__chkstk:
    .seh_endprologue
    lsl     x16, x15, #4            // the frame's size in bytes
    mov     x17, sp
1:  cmp     x16, #4096
    b.ls    2f
    sub     x17, x17, #4096         // the next page down, touched
    ldr     xzr, [x17]
    sub     x16, x16, #4096
    b       1b
2:  sub     x17, x17, x16           // the frame's lowest byte, touched last
    ldr     xzr, [x17]
    ret
    .seh_endproc
