// The linked ELF file of a 16-bit program, as the .EXE writers read it:
// its load segments, its symbols and its sections by name.
#pragma once

#include <elf.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ElfImage {
  std::vector<uint8_t> file;
  std::vector<Elf32_Phdr> loads;
  std::map<std::string, uint32_t> symbols;
  std::map<std::string, Elf32_Shdr> sections;
};

// Reads a 32-bit x86 ELF file with `loads` load segments; prints what is
// wrong with the tool's name before it and returns false.
bool ReadElf(const char* tool, const std::string& path, size_t loads, ElfImage* image);

// The value of a symbol; prints its absence and returns false.
bool ElfSymbol(const char* tool, const ElfImage& image, const char* name, uint32_t* value);

// The bytes of a section (empty when there is none).
std::vector<uint8_t> ElfSection(const ElfImage& image, const char* name);
