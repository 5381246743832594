// mkne ELF EXE --module NAME --description TEXT --heap BYTES --stack-need BYTES
//      [--system-reserve BYTES]
//
// Writes a Win16 NE executable from the ELF file that
// tcpferry/platform/win16/win16.ld links: the first load segment is the one
// code segment (segment 1), the second DGROUP (segment 2, the automatic data
// segment) with the BSS after it (symbols __bss_end, _start). The records of
// section .ne.imports (a 32-bit slot address in DGROUP, a 16-bit ordinal,
// the module's name and a NUL) become the module references, the imported
// names and one FAR_ADDR relocation by ordinal per slot; those of
// .ne.exports (entry address in the code segment, ordinal, name) become the
// resident names and the entry table.
//
// It prints the code segment and DGROUP (data + BSS + stack + local heap)
// against their 64 KiB and fails, writing nothing, when one is over: the
// stack is the worst call path (--stack-need, from the compiler's
// per-function figures) plus what Windows itself runs on the task's stack
// between the program's frames (--system-reserve, 2048 unless told).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "elf_image.h"

namespace {

const uint32_t kSegment = 65536;
const uint32_t kAlignShift = 4;

bool Fail(const std::string& message) {
  fprintf(stderr, "mkne: %s\n", message.c_str());
  return false;
}

// One record of .ne.imports or .ne.exports: an address (an import's slot
// in DGROUP, an export's entry in the code), an ordinal, a name (the
// module's, the export's).
struct Record {
  uint32_t address;
  uint16_t ordinal;
  std::string name;
};

bool ReadRecords(const std::vector<uint8_t>& bytes, const char* section, std::vector<Record>* out) {
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 7) return Fail(std::string(section) + ": cut record");
    Record r;
    memcpy(&r.address, &bytes[at], 4);
    r.ordinal = uint16_t(bytes[at + 4] | (bytes[at + 5] << 8));
    size_t end = at + 6;
    while (end < bytes.size() && bytes[end] != 0) ++end;
    if (end == bytes.size()) return Fail(std::string(section) + ": name without its end");
    r.name.assign(reinterpret_cast<const char*>(&bytes[at + 6]), end - at - 6);
    if (r.name.empty() || r.name.size() > 255) return Fail(std::string(section) + ": bad name");
    out->push_back(r);
    at = end + 1;
  }
  return true;
}

class Bytes {
 public:
  void U8(uint32_t v) { b_.push_back(uint8_t(v)); }
  void U16(uint32_t v) {
    U8(v & 0xFF);
    U8((v >> 8) & 0xFF);
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void Name(const std::string& s) {
    U8(uint32_t(s.size()));
    b_.insert(b_.end(), s.begin(), s.end());
  }
  void Append(const std::vector<uint8_t>& more) { b_.insert(b_.end(), more.begin(), more.end()); }
  void Append(const uint8_t* p, size_t n) { b_.insert(b_.end(), p, p + n); }
  void Align(uint32_t to) {
    while (b_.size() % to) U8(0);
  }
  void Put16(size_t at, uint32_t v) {
    b_[at] = uint8_t(v & 0xFF);
    b_[at + 1] = uint8_t((v >> 8) & 0xFF);
  }
  void Put32(size_t at, uint32_t v) {
    Put16(at, v & 0xFFFF);
    Put16(at + 2, v >> 16);
  }
  size_t size() const { return b_.size(); }
  const std::vector<uint8_t>& bytes() const { return b_; }

 private:
  std::vector<uint8_t> b_;
};

// The MZ stub: DOS prints a line and ends with 1.
void WriteStub(Bytes* out) {
  static const uint8_t kCode[] = {
      0x0E,              // push cs
      0x1F,              // pop ds
      0xBA, 0x0E, 0x00,  // mov dx, message (offset 0Eh from the code)
      0xB4, 0x09,        // mov ah, 9
      0xCD, 0x21,        // int 21h
      0xB8, 0x01, 0x4C,  // mov ax, 4C01h
      0xCD, 0x21,        // int 21h
  };
  static const char kMessage[] = "This program needs Windows.\r\n$";
  out->U16(0x5A4D);  // MZ
  out->U16(0);       // bytes in the last page: patched
  out->U16(0);       // pages: patched
  out->U16(0);       // relocations
  out->U16(4);       // header paragraphs
  out->U16(0);       // minimum extra paragraphs
  out->U16(0xFFFF);  // maximum
  out->U16(0);       // SS
  out->U16(0xB8);    // SP
  out->U16(0);       // checksum
  out->U16(0);       // IP
  out->U16(0);       // CS
  out->U16(0x40);    // relocation table
  out->U16(0);       // overlay
  while (out->size() < 0x3C) out->U8(0);
  out->U32(0);  // the NE header: patched
  out->Append(kCode, sizeof kCode);
  out->Append(reinterpret_cast<const uint8_t*>(kMessage), sizeof kMessage - 1);
  out->Align(16);
  uint32_t size = uint32_t(out->size());
  out->Put16(2, size % 512);
  out->Put16(4, (size + 511) / 512);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr,
            "usage: mkne ELF EXE --module NAME --description TEXT --heap BYTES "
            "--stack-need BYTES [--system-reserve BYTES]\n");
    return 2;
  }
  std::string elfPath = argv[1], exePath = argv[2], module, description;
  long stackNeed = -1, heap = -1, reserve = 2048;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--stack-need") == 0)
      stackNeed = strtol(argv[i + 1], nullptr, 10);
    else if (strcmp(argv[i], "--heap") == 0)
      heap = strtol(argv[i + 1], nullptr, 10);
    else if (strcmp(argv[i], "--system-reserve") == 0)
      reserve = strtol(argv[i + 1], nullptr, 10);
    else if (strcmp(argv[i], "--module") == 0)
      module = argv[i + 1];
    else if (strcmp(argv[i], "--description") == 0)
      description = argv[i + 1];
    else {
      fprintf(stderr, "mkne: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (stackNeed < 0 || heap < 0 || reserve < 0 || module.empty()) {
    fprintf(stderr, "mkne: --module, --heap and --stack-need are needed\n");
    return 2;
  }
  remove(exePath.c_str());

  ElfImage image;
  uint32_t entry, bssEnd;
  if (!ReadElf("mkne", elfPath, 2, &image) || !ElfSymbol("mkne", image, "_start", &entry) ||
      !ElfSymbol("mkne", image, "__bss_end", &bssEnd))
    return 1;
  std::vector<Record> imports, exports;
  if (!ReadRecords(ElfSection(image, ".ne.imports"), ".ne.imports", &imports) ||
      !ReadRecords(ElfSection(image, ".ne.exports"), ".ne.exports", &exports))
    return 1;
  const Elf32_Phdr& code = image.loads[0];
  const Elf32_Phdr& data = image.loads[1];
  if (code.p_vaddr != 0 || data.p_vaddr != 0)
    return Fail("the code and DGROUP must both be linked at offset 0"), 1;

  uint32_t bss = bssEnd > data.p_filesz ? bssEnd - data.p_filesz : 0;
  uint32_t stack = uint32_t(stackNeed + reserve);
  uint32_t total = data.p_filesz + bss + stack + uint32_t(heap);
  const char* name = exePath.c_str();
  if (const char* slash = strrchr(name, '/')) name = slash + 1;
  printf("%s: code segment %u of %u bytes%s\n", name, code.p_filesz, kSegment,
         code.p_filesz > kSegment ? "  ** OVER THE LIMIT **" : "");
  printf(
      "%s: DGROUP %u of %u bytes%s: data %u + BSS %u + stack %u + local heap %ld "
      "(stack: worst call path %ld + %ld for Windows' own frames)\n",
      name, total, kSegment, total > kSegment ? "  ** OVER THE LIMIT **" : "", data.p_filesz, bss,
      stack, heap, stackNeed, reserve);
  if (code.p_filesz > kSegment || total > kSegment) return 1;

  // Modules in the order of their first import; slots must lie in DGROUP's
  // loaded bytes (the loader patches them there).
  std::vector<std::string> modules;
  std::map<std::string, uint16_t> moduleIndex;
  for (const Record& im : imports) {
    if (im.address + 4 > data.p_filesz)
      return Fail("import slot of " + im.name + " outside DGROUP's data"), 1;
    if (!moduleIndex.count(im.name)) {
      modules.push_back(im.name);
      moduleIndex[im.name] = uint16_t(modules.size());
    }
  }
  std::map<uint16_t, Record> byOrdinal;
  for (const Record& ex : exports) {
    if (ex.ordinal == 0 || byOrdinal.count(ex.ordinal))
      return Fail("export " + ex.name + ": bad or repeated ordinal"), 1;
    if (ex.address >= code.p_filesz) return Fail("export " + ex.name + " outside the code"), 1;
    byOrdinal[ex.ordinal] = ex;
  }

  Bytes out;
  WriteStub(&out);
  const size_t ne = out.size();
  out.Put32(0x3C, uint32_t(ne));
  for (int i = 0; i < 64; ++i) out.U8(0);

  const size_t segmentTable = out.size();
  for (int i = 0; i < 16; ++i) out.U8(0);  // two entries: patched below

  const size_t residentNames = out.size();
  out.Name(module);
  out.U16(0);
  for (const auto& [ordinal, ex] : byOrdinal) {
    out.Name(ex.name);
    out.U16(ordinal);
  }
  out.U8(0);

  const size_t moduleTable = out.size();
  for (size_t i = 0; i < modules.size(); ++i) out.U16(0);  // patched below
  const size_t importedNames = out.size();
  out.U8(0);
  for (size_t i = 0; i < modules.size(); ++i) {
    out.Put16(moduleTable + 2 * i, uint32_t(out.size() - importedNames));
    out.Name(modules[i]);
  }

  // Entry table: movable bundles of consecutive ordinals, empty bundles over
  // the gaps; each entry exported, INT 3Fh, segment 1.
  const size_t entryTable = out.size();
  uint16_t next = 1;
  for (auto it = byOrdinal.begin(); it != byOrdinal.end();) {
    while (next < it->first) {
      uint16_t gap = uint16_t(std::min<int>(255, it->first - next));
      out.U8(gap);
      out.U8(0);
      next = uint16_t(next + gap);
    }
    auto end = it;
    uint16_t count = 0;
    while (end != byOrdinal.end() && end->first == next + count && count < 255) {
      ++end;
      ++count;
    }
    out.U8(count);
    out.U8(0xFF);
    for (; it != end; ++it) {
      out.U8(0x01);
      out.U8(0xCD);
      out.U8(0x3F);
      out.U8(1);
      out.U16(it->second.address);
    }
    next = uint16_t(next + count);
  }
  out.U8(0);
  const size_t entryEnd = out.size();

  const size_t nonResidentNames = out.size();
  out.Name(description.substr(0, 255));
  out.U16(0);
  out.U8(0);
  const size_t nonResidentEnd = out.size();

  // The segments, at multiples of 1 << kAlignShift; DGROUP's relocations
  // follow its bytes.
  out.Align(1u << kAlignShift);
  const size_t codeAt = out.size();
  out.Append(image.file.data() + code.p_offset, code.p_filesz);
  out.Align(1u << kAlignShift);
  const size_t dataAt = out.size();
  out.Append(image.file.data() + data.p_offset, data.p_filesz);
  out.U16(uint32_t(imports.size()));
  for (const Record& im : imports) {
    out.U8(3);  // 16:16 far address
    out.U8(1);  // imported by ordinal
    out.U16(im.address);
    out.U16(moduleIndex[im.name]);
    out.U16(im.ordinal);
  }

  const uint32_t dataMin = data.p_filesz + bss;
  out.Put16(segmentTable + 0, uint32_t(codeAt >> kAlignShift));
  out.Put16(segmentTable + 2, code.p_filesz & 0xFFFF);
  out.Put16(segmentTable + 4, 0x0070);  // movable, pure, preloaded code
  out.Put16(segmentTable + 6, code.p_filesz & 0xFFFF);
  out.Put16(segmentTable + 8, uint32_t(dataAt >> kAlignShift));
  out.Put16(segmentTable + 10, data.p_filesz & 0xFFFF);
  out.Put16(segmentTable + 12, imports.empty() ? 0x0051 : 0x0151);  // movable, preloaded data
  out.Put16(segmentTable + 14, dataMin & 0xFFFF);

  out.Put16(ne + 0x00, 0x454E);  // NE
  out.Put16(ne + 0x02, 0x0105);  // linker version 5.1
  out.Put16(ne + 0x04, uint32_t(entryTable - ne));
  out.Put16(ne + 0x06, uint32_t(entryEnd - entryTable));
  out.Put16(ne + 0x0C, 0x030A);  // Windows program, protected mode, instance data
  out.Put16(ne + 0x0E, 2);       // DGROUP is segment 2
  out.Put16(ne + 0x10, uint32_t(heap));
  out.Put16(ne + 0x12, stack);
  out.Put16(ne + 0x14, entry);  // CS:IP = 1:_start
  out.Put16(ne + 0x16, 1);
  out.Put16(ne + 0x18, 0);  // SS:SP = 2:0, the top of the stack after data and BSS
  out.Put16(ne + 0x1A, 2);
  out.Put16(ne + 0x1C, 2);
  out.Put16(ne + 0x1E, uint32_t(modules.size()));
  out.Put16(ne + 0x20, uint32_t(nonResidentEnd - nonResidentNames));
  out.Put16(ne + 0x22, uint32_t(segmentTable - ne));
  out.Put16(ne + 0x24, uint32_t(residentNames - ne));  // no resources
  out.Put16(ne + 0x26, uint32_t(residentNames - ne));
  out.Put16(ne + 0x28, uint32_t(moduleTable - ne));
  out.Put16(ne + 0x2A, uint32_t(importedNames - ne));
  out.Put32(ne + 0x2C, uint32_t(nonResidentNames));
  out.Put16(ne + 0x30, uint32_t(byOrdinal.size()));
  out.Put16(ne + 0x32, kAlignShift);
  out.Put16(ne + 0x34, 0);
  out.Put16(ne + 0x36, 0x0002);  // Windows, no further flags
  out.Put16(ne + 0x3E, 0x030A);  // Windows 3.10

  std::ofstream file(exePath, std::ios::binary);
  const std::vector<uint8_t>& bytes = out.bytes();
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!file) {
    fprintf(stderr, "mkne: cannot write %s\n", exePath.c_str());
    remove(exePath.c_str());
    return 1;
  }
  return 0;
}
