// What g++ needs of a C++ run time: operator new and delete over the heap,
// the hooks of static destructors and of pure virtual calls.
#include <new>

#include "rt/runtime.h"

namespace std {
const nothrow_t nothrow{};
}

void* operator new(size_t size) { return RtHeapAlloc(size); }
void* operator new[](size_t size) { return RtHeapAlloc(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return RtHeapAlloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return RtHeapAlloc(size); }
void operator delete(void* block) noexcept { RtHeapFree(block); }
void operator delete[](void* block) noexcept { RtHeapFree(block); }
void operator delete(void* block, size_t) noexcept { RtHeapFree(block); }
void operator delete[](void* block, size_t) noexcept { RtHeapFree(block); }

extern "C" {

void* __dso_handle = nullptr;

// Static destructors run at exit, latest first, as registered; a program
// with more than RT_MAX_AT_EXIT of them loses the rest (this run time's
// programs have none: their globals are plain data).
namespace {
struct Destructor {
  void (*function)(void*);
  void* object;
};
Destructor Destructors[4];
uint16_t DestructorCount;
void RunDestructors() {
  while (DestructorCount > 0) {
    Destructor& d = Destructors[--DestructorCount];
    d.function(d.object);
  }
}
}  // namespace

int __cxa_atexit(void (*function)(void*), void* object, void*) {
  if (DestructorCount == 0 && RtAtExit(RunDestructors) != 0) return -1;
  if (DestructorCount == sizeof Destructors / sizeof Destructors[0]) return -1;
  Destructors[DestructorCount++] = {function, object};
  return 0;
}

void __cxa_pure_virtual() { RtTerminate(255); }

}  // extern "C"
