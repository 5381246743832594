/* Small-model DOS .EXE: the code segment and the data segment each linked
   at offset 0, loaded one after the other (the data at the paragraph after
   the code). The .EXE writer (tools/mkexe) takes the two load segments and
   the symbols below. Offset 0 of the data segment holds no object, so no
   valid pointer is null. */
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
  __code_paragraphs = (SIZEOF(.text) + 15) / 16;

  .data 0 : AT(__code_paragraphs * 16) {
    LONG(0) LONG(0) LONG(0) LONG(0)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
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

  __heap_start = __bss_end;
  __heap_end = __heap_start + __heap_size;

  /DISCARD/ : {
    *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*)
    *(.ctors*) *(.gnu*) *(.debug*)
  }
}
