// A stand-in for an outside program that only has to run and succeed (the
// disk checker, the virus scanner): it takes any arguments and exits 0.
#include "standin.h"

int16_t OkMain(int16_t, char**) { return 0; }
