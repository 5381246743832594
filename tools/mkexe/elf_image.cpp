#include "elf_image.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

bool Fail(const char* tool, const std::string& message) {
  fprintf(stderr, "%s: %s\n", tool, message.c_str());
  return false;
}

template <typename T>
bool At(const ElfImage& image, uint32_t offset, T* out) {
  if (offset > image.file.size() || image.file.size() - offset < sizeof(T)) return false;
  memcpy(out, image.file.data() + offset, sizeof(T));
  return true;
}

std::string Name(const ElfImage& image, uint32_t at) {
  if (at >= image.file.size()) return "";
  const char* text = reinterpret_cast<const char*>(image.file.data() + at);
  return std::string(text, strnlen(text, image.file.size() - at));
}

}  // namespace

bool ReadElf(const char* tool, const std::string& path, size_t loads, ElfImage* image) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(tool, "cannot read " + path);
  image->file.assign(std::istreambuf_iterator<char>(in), {});
  Elf32_Ehdr eh;
  if (!At(*image, 0, &eh) || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_machine != EM_386)
    return Fail(tool, path + " is no 32-bit x86 ELF file");
  for (uint16_t i = 0; i < eh.e_phnum; ++i) {
    Elf32_Phdr ph;
    if (!At(*image, eh.e_phoff + i * uint32_t(eh.e_phentsize), &ph))
      return Fail(tool, path + ": program header out of the file");
    if (ph.p_type == PT_LOAD) image->loads.push_back(ph);
  }
  Elf32_Shdr names{};
  if (eh.e_shstrndx != SHN_UNDEF &&
      !At(*image, eh.e_shoff + eh.e_shstrndx * uint32_t(eh.e_shentsize), &names))
    return Fail(tool, path + ": section names out of the file");
  for (uint16_t i = 0; i < eh.e_shnum; ++i) {
    Elf32_Shdr sh, strings;
    if (!At(*image, eh.e_shoff + i * uint32_t(eh.e_shentsize), &sh))
      return Fail(tool, path + ": section header out of the file");
    if (sh.sh_type != SHT_NOBITS &&
        (sh.sh_offset > image->file.size() || image->file.size() - sh.sh_offset < sh.sh_size))
      return Fail(tool, path + ": section out of the file");
    image->sections[Name(*image, names.sh_offset + sh.sh_name)] = sh;
    if (sh.sh_type != SHT_SYMTAB) continue;
    if (!At(*image, eh.e_shoff + sh.sh_link * uint32_t(eh.e_shentsize), &strings))
      return Fail(tool, path + ": symbol names out of the file");
    for (uint32_t at = 0; at + sizeof(Elf32_Sym) <= sh.sh_size; at += sizeof(Elf32_Sym)) {
      Elf32_Sym sym;
      if (!At(*image, sh.sh_offset + at, &sym))
        return Fail(tool, path + ": symbol out of the file");
      if (sym.st_name == 0) continue;
      std::string name = Name(*image, strings.sh_offset + sym.st_name);
      if (!name.empty()) image->symbols[name] = sym.st_value;
    }
  }
  if (image->loads.size() != loads)
    return Fail(tool, path + ": expected a code and a data load segment");
  for (const Elf32_Phdr& ph : image->loads)
    if (ph.p_offset > image->file.size() || image->file.size() - ph.p_offset < ph.p_filesz)
      return Fail(tool, path + ": load segment out of the file");
  return true;
}

bool ElfSymbol(const char* tool, const ElfImage& image, const char* name, uint32_t* value) {
  auto it = image.symbols.find(name);
  if (it == image.symbols.end()) return Fail(tool, std::string("no symbol ") + name);
  *value = it->second;
  return true;
}

std::vector<uint8_t> ElfSection(const ElfImage& image, const char* name) {
  auto it = image.sections.find(name);
  if (it == image.sections.end() || it->second.sh_type == SHT_NOBITS) return {};
  auto begin = image.file.begin() + it->second.sh_offset;
  return std::vector<uint8_t>(begin, begin + it->second.sh_size);
}
