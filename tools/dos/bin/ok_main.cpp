// The DOS program's entry point for the OK stand-in (see ../ok.cpp).
#include <cstdint>

int16_t OkMain(int16_t argc, char** argv);

int main(int argc, char** argv) { return OkMain(static_cast<int16_t>(argc), argv); }
