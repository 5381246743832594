# DOS programs: GCC's 16-bit code generation (-m16, a 386 or later, real
# mode), small model, over the project's own run time in
# rescue/platform/dos/rt (with the pieces it shares with the Win16 build in
# rt16) and, when asked, the pc.h layer in rescue/platform/dos. The sources
# see only the 16-bit builds' own C headers (rt16/include,
# rescue/platform/dos/include) and the include folders given: a host call
# fails to build.
#
#   add_dos_program(NAME OUTPUT FILE.EXE SOURCES src... [INCLUDES dir...]
#                   [HEAP bytes] [RECURSION function=depth...]
#                   [INDIRECT caller=target,target...] [DEFINES NAME=VALUE...]
#                   [WITH_PC_LAYER])
#
# RECURSION bounds a function that calls itself; INDIRECT names what a
# function's calls through a pointer may reach (the stack check refuses a
# caller without an entry). Static constructors and destructors are not
# counted: these programs have none.
#
# builds build/dos/FILE.EXE. The build prints the code segment and the data
# segment (data + BSS + heap + stack) against their 64 KiB and fails when one
# is over; the stack is the worst call path from the compiler's per-function
# figures (tools/mkexe/stackcheck.py). DOS_TOOLCHAIN_FOUND says whether this
# machine can build them (set-up installs what it needs).

set(DOS_RT_DIR ${PROJECT_SOURCE_DIR}/rescue/platform/dos)
set(RT16_DIR ${PROJECT_SOURCE_DIR}/rt16)
set(DOS_OUTPUT_DIR ${CMAKE_BINARY_DIR}/dos)

find_program(DOS_CXX NAMES g++)
find_program(DOS_LD NAMES ld)
find_program(DOS_READELF NAMES readelf)
find_package(Python3 COMPONENTS Interpreter)
set(DOS_TOOLCHAIN_FOUND OFF)
if(DOS_CXX AND DOS_LD AND DOS_READELF AND Python3_Interpreter_FOUND)
  execute_process(
    COMMAND ${DOS_CXX} -m16 -march=i386 -nostdinc -ffreestanding -fcallgraph-info=su
            -x c++ -c -o /dev/null -
    INPUT_FILE /dev/null RESULT_VARIABLE dos_probe OUTPUT_QUIET ERROR_QUIET
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  if(dos_probe EQUAL 0)
    set(DOS_TOOLCHAIN_FOUND ON)
  endif()
endif()
if(NOT DOS_TOOLCHAIN_FOUND)
  message(STATUS "DOS programs: no g++ with -m16, ld, readelf and python3; not built")
endif()

set(DOS_CXX_FLAGS
  -m16 -march=i386 -std=c++20 -nostdinc -nostdinc++ -ffreestanding
  -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-threadsafe-statics
  -fno-pic -fno-stack-protector -fno-common -Os -ffunction-sections -fdata-sections
  -mregparm=3 -mpreferred-stack-boundary=2 -fstack-usage -fcallgraph-info=su
  -Wall -Wextra -Wno-array-bounds)

# The flags and include folders of the system's sources, for the test that
# a host header does not build.
if(DOS_TOOLCHAIN_FOUND)
  file(WRITE ${DOS_OUTPUT_DIR}/flags.txt
       "${DOS_CXX_FLAGS};-I${DOS_RT_DIR}/include;-I${RT16_DIR}/include;-I${PROJECT_SOURCE_DIR}/rescue")
endif()

# The run time's own sources, and the pc.h layer's.
file(GLOB RT16_SOURCES CONFIGURE_DEPENDS ${RT16_DIR}/*.cpp)
file(GLOB DOS_RT_SOURCES CONFIGURE_DEPENDS ${DOS_RT_DIR}/rt/*.cpp ${DOS_RT_DIR}/rt/*.S)
list(APPEND DOS_RT_SOURCES ${RT16_SOURCES})
file(GLOB DOS_LAYER_SOURCES CONFIGURE_DEPENDS ${DOS_RT_DIR}/*.cpp ${DOS_RT_DIR}/*.S
     ${PROJECT_SOURCE_DIR}/rescue/platform/common/*.cpp)

# Frames of the assembly functions, which have no compiler figures: their
# pushes and the far return address.
set(DOS_ASM_FRAMES RtInt21=34 RtInt10=34 RtInt16=34 RtInt2F=34 RtInt18=20 RtExec=30)

# The run time's and the layer's own calls through pointers: the exit
# functions, the critical-error handlers a program installs (listed by the
# program), and static constructors and destructors (none).
set(DOS_INDIRECT RtStart= RtTerminate=AtExit,RunDestructors RunDestructors=)

# add_16bit_objects(VAR OBJDIR LABEL "FLAGS" SOURCES...): compiles each
# source with the 16-bit flags and FLAGS into OBJDIR; VAR gets the objects.
function(add_16bit_objects var objdir label includes)
  set(objects)
  foreach(src ${ARGN})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    string(REGEX REPLACE "[/.]" "_" stem ${rel})
    set(obj ${objdir}/${stem}.o)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${DOS_CXX} ${DOS_CXX_FLAGS} ${includes} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      WORKING_DIRECTORY ${objdir}
      COMMENT "${label} ${rel}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  file(MAKE_DIRECTORY ${objdir})
  set(${var} ${objects} PARENT_SCOPE)
endfunction()

function(add_dos_program name)
  cmake_parse_arguments(P "WITH_PC_LAYER" "OUTPUT;HEAP" "SOURCES;INCLUDES;RECURSION;INDIRECT;DEFINES"
                        ${ARGN})
  if(NOT DOS_TOOLCHAIN_FOUND)
    return()
  endif()
  if(NOT P_HEAP)
    set(P_HEAP 4096)
  endif()
  set(sources ${P_SOURCES} ${DOS_RT_SOURCES})
  if(P_WITH_PC_LAYER)
    list(APPEND sources ${DOS_LAYER_SOURCES})
  endif()
  set(includes -I${DOS_RT_DIR}/include -I${RT16_DIR}/include -I${DOS_RT_DIR}
               -I${PROJECT_SOURCE_DIR}/rescue)
  foreach(dir ${P_INCLUDES})
    list(APPEND includes -I${dir})
  endforeach()
  foreach(d ${P_DEFINES})
    list(APPEND includes -D${d})
  endforeach()

  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/${name}.dos)
  add_16bit_objects(objects ${objdir} "DOS" "${includes}" ${sources})
  # The program's objects by name, for tests that link them again: the folder
  # may still hold objects of sources that an earlier configuration had.
  string(REPLACE ";" "\n" objects_text "${objects}")
  file(WRITE ${objdir}/objects.txt "${objects_text}\n")

  set(elf ${objdir}/${name}.elf)
  set(stack ${objdir}/${name}.stack)
  set(exe ${DOS_OUTPUT_DIR}/${P_OUTPUT})
  set(recursion)
  foreach(r ${P_RECURSION})
    list(APPEND recursion --recursion ${r})
  endforeach()
  foreach(i ${DOS_INDIRECT} ${P_INDIRECT})
    list(APPEND recursion --indirect ${i})
  endforeach()
  file(READ ${DOS_RT_DIR}/rt/limits.h limits)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DOS_RT_DIR}/rt/limits.h)
  string(REGEX MATCH "RT_CRITICAL_STACK_SIZE ([0-9]+)" _ "${limits}")
  set(critical_stack ${CMAKE_MATCH_1})
  set(separate)
  if(P_WITH_PC_LAYER)
    set(separate --separate RtCriticalDispatch=${critical_stack})
  endif()
  set(asm)
  foreach(a ${DOS_ASM_FRAMES})
    list(APPEND asm --asm ${a})
  endforeach()
  add_custom_command(
    OUTPUT ${elf} ${stack}
    COMMAND ${DOS_LD} -m elf_i386 -T ${DOS_RT_DIR}/rt/dos.ld --gc-sections
            --defsym=__heap_size=${P_HEAP} -Map ${objdir}/${name}.map -o ${elf} ${objects}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/mkexe/stackcheck.py
            --out ${stack} --elf ${elf} --root RtStart ${asm} ${recursion}
            ${separate} ${objects}
    DEPENDS ${objects} ${DOS_RT_DIR}/rt/dos.ld ${PROJECT_SOURCE_DIR}/tools/mkexe/stackcheck.py
    WORKING_DIRECTORY ${objdir}
    COMMENT "DOS link ${P_OUTPUT}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${exe}
    COMMAND sh -c "$<TARGET_FILE:mkexe> ${elf} ${exe} --stack-need $(cat ${stack})"
    DEPENDS ${elf} ${stack} mkexe
    COMMENT "DOS program ${P_OUTPUT}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${exe})
  set_target_properties(${name} PROPERTIES DOS_EXE ${exe} DOS_ELF ${elf} DOS_OBJECTS "${objects}")
endfunction()
