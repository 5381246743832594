// mkexe ELF EXE --stack-need BYTES [--interrupt-reserve BYTES]
//
// Writes a small-model DOS .EXE from the ELF file that rescue/platform/dos/
// rt/dos.ld links: the first load segment is the code (CS, offset 0), the
// second the data segment (DS = SS, offset 0) with the BSS and the heap
// after it (symbols __bss_end, __heap_size, __heap_end). The header needs no
// relocations: the start-up code takes DS and ES from SS, which DOS
// relocates itself. SS:SP is the data segment with SP at FFFEh; the data
// segment is 64 KiB in memory, the stack everything above the heap.
//
// It prints the code segment and the data segment (data + BSS + heap +
// stack) against their 64 KiB and fails, writing nothing, when one is over:
// the stack is the worst call path (--stack-need, from the compiler's
// per-function figures) plus room for the interrupts that arrive on it
// (hardware interrupts and the BIOS services use the program's stack; DOS
// switches to its own): 512 bytes unless told.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "elf_image.h"

namespace {

const uint32_t kSegment = 65536;
const uint16_t kStackTop = 0xFFFE;

bool Fail(const std::string& message) {
  fprintf(stderr, "mkexe: %s\n", message.c_str());
  return false;
}

void Put16(std::vector<uint8_t>* out, size_t at, uint32_t value) {
  (*out)[at] = uint8_t(value & 0xFF);
  (*out)[at + 1] = uint8_t((value >> 8) & 0xFF);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: mkexe ELF EXE --stack-need BYTES [--interrupt-reserve BYTES]\n");
    return 2;
  }
  std::string elfPath = argv[1], exePath = argv[2];
  long stackNeed = -1, reserve = 512;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--stack-need") == 0) stackNeed = strtol(argv[i + 1], nullptr, 10);
    else if (strcmp(argv[i], "--interrupt-reserve") == 0) reserve = strtol(argv[i + 1], nullptr, 10);
    else {
      fprintf(stderr, "mkexe: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (stackNeed < 0) {
    fprintf(stderr, "mkexe: --stack-need is missing\n");
    return 2;
  }
  remove(exePath.c_str());

  ElfImage image;
  uint32_t entry, bssEnd, heapSize, heapEnd;
  if (!ReadElf("mkexe", elfPath, 2, &image) || !ElfSymbol("mkexe", image, "_start", &entry) ||
      !ElfSymbol("mkexe", image, "__bss_end", &bssEnd) ||
      !ElfSymbol("mkexe", image, "__heap_size", &heapSize) ||
      !ElfSymbol("mkexe", image, "__heap_end", &heapEnd))
    return 1;
  const Elf32_Phdr& code = image.loads[0];
  const Elf32_Phdr& data = image.loads[1];
  uint32_t codeParagraphs = (code.p_filesz + 15) / 16;
  if (data.p_paddr != codeParagraphs * 16 || data.p_vaddr != 0 || code.p_vaddr != 0)
    return Fail("the data must follow the code at the next paragraph, both at offset 0"), 1;

  uint32_t bss = bssEnd - data.p_filesz;
  uint32_t stack = uint32_t(stackNeed + reserve);
  uint32_t total = data.p_filesz + bss + heapSize + stack;
  const char* name = exePath.c_str();
  if (const char* slash = strrchr(name, '/')) name = slash + 1;
  printf("%s: code segment %u of %u bytes%s\n", name, code.p_filesz, kSegment,
         code.p_filesz > kSegment ? "  ** OVER THE LIMIT **" : "");
  printf("%s: data segment %u of %u bytes%s: data %u + BSS %u + heap %u + stack %u "
         "(worst call path %ld + %ld for interrupts)\n",
         name, total, kSegment, total > kSegment ? "  ** OVER THE LIMIT **" : "",
         data.p_filesz, bss, heapSize, stack, stackNeed, reserve);
  if (total <= kSegment)
    printf("%s: %u bytes of the data segment left over for the stack\n", name, kSegment - total);
  if (code.p_filesz > kSegment || total > kSegment || heapEnd > kStackTop) return 1;

  std::vector<uint8_t> exe(32, 0);
  exe.insert(exe.end(), image.file.begin() + code.p_offset,
             image.file.begin() + code.p_offset + code.p_filesz);
  exe.resize(32 + codeParagraphs * 16, 0);
  exe.insert(exe.end(), image.file.begin() + data.p_offset,
             image.file.begin() + data.p_offset + data.p_filesz);
  uint32_t dataInFile = (data.p_filesz + 15) / 16;
  uint32_t minAlloc = kSegment / 16 - dataInFile;
  exe[0] = 'M';
  exe[1] = 'Z';
  Put16(&exe, 2, exe.size() % 512);          // bytes in the last page
  Put16(&exe, 4, (exe.size() + 511) / 512);  // pages
  Put16(&exe, 6, 0);                         // relocations
  Put16(&exe, 8, 2);                         // header paragraphs
  Put16(&exe, 10, minAlloc);                 // the rest of the data segment
  Put16(&exe, 12, minAlloc);                 // and no more: EXEC needs the rest
  Put16(&exe, 14, codeParagraphs);           // SS, relative to the load segment
  Put16(&exe, 16, kStackTop);                // SP
  Put16(&exe, 20, entry);                    // IP
  Put16(&exe, 22, 0);                        // CS
  Put16(&exe, 24, 0x1C);                     // relocation table (empty)

  std::ofstream out(exePath, std::ios::binary);
  out.write(reinterpret_cast<const char*>(exe.data()), std::streamsize(exe.size()));
  if (!out) {
    fprintf(stderr, "mkexe: cannot write %s\n", exePath.c_str());
    remove(exePath.c_str());
    return 1;
  }
  return 0;
}
