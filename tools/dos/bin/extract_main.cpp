// The DOS program's entry point for the EXTRACT stand-in (see ../extract.cpp).
#include <cstdint>

int16_t ExtractMain(int16_t argc, char** argv);

int main(int argc, char** argv) { return ExtractMain(static_cast<int16_t>(argc), argv); }
