// The DOS program's entry point for the MOVE stand-in (see ../move.cpp).
#include <cstdint>

int16_t MoveMain(int16_t argc, char** argv);

int main(int argc, char** argv) { return MoveMain(static_cast<int16_t>(argc), argv); }
