/* TCPFERRY.EXE: one code segment and DGROUP, each linked at offset 0. The
   NE writer (tools/mkne) takes the two load segments, the symbols below and
   the .ne.imports and .ne.exports records. The first 16 bytes of DGROUP are
   KERNEL's (InitTask keeps the stack bounds and the local heap there), so no
   object lies at offset 0 and no valid pointer is null. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

PHDRS {
  code PT_LOAD;
  data PT_LOAD;
}

SECTIONS {
  .text 0 : AT(0) {
    KEEP(*(.text.start))
    *(.text .text.*)
  } :code

  .data 0 : AT(0x100000) {
    LONG(0) LONG(0) LONG(0) LONG(0)
    *(.rodata .rodata.*)
    KEEP(*(.data.imports))
    *(.data .data.*)
    . = ALIGN(2);
  } :data

  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(2);
    __bss_end = .;
  } :data

  .ne.imports 0 (INFO) : { KEEP(*(.ne.imports)) }
  .ne.exports 0 (INFO) : { KEEP(*(.ne.exports)) }

  /DISCARD/ : {
    *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*)
    *(.ctors*) *(.gnu*) *(.debug*) *(.init_array*)
  }
}
