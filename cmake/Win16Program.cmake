# Win16 programs: the same 16-bit code generation as the DOS programs
# (cmake/DosProgram.cmake: g++ -m16, its probe and flags), linked into one
# code segment and DGROUP and written as an NE executable by tools/mkne.
# The sources see only the 16-bit builds' C headers (rt16/include) and the
# project's folders: a host header does not build.
#
#   add_win16_program(NAME OUTPUT FILE.EXE LAYER dir SOURCES src...
#                     MODULE name DESCRIPTION text HEAP bytes
#                     [INDIRECT caller=target,target...])
#
# LAYER is the platform layer: every .cpp and .S in it, its win16.ld, and
# the stack figures below of its assembly. The build prints the code
# segment and DGROUP (data + BSS + stack + local heap) against their 64 KiB
# and fails when one is over. The stack is the worst call path from the
# compiler's figures (tools/mkexe/stackcheck.py), where every call into
# Windows may run one of the program's callbacks on the same stack, two
# levels deep: a window procedure under the message loop, and under a
# blocking WinSock call in it the blocking hook's dispatch of one more.
# WinSock refuses a second blocking call, so no third level exists.
#
# builds build/win16/FILE.EXE.
set(WIN16_OUTPUT_DIR ${CMAKE_BINARY_DIR}/win16)

# The assembly's frames (entry.S): Win16Call's saved registers, return
# address and at most 20 argument words; the callbacks' saved registers,
# their far return address and arguments, the pushed C arguments.
set(WIN16_ASM_FRAMES Win16Call=60 Win16WindowEntry=48 Win16DdeEntry=80 Win16CopyIn=14
    Win16Exit=4)
set(WIN16_ASM_CALLS Win16WindowEntry=Win16WindowProc Win16DdeEntry=Win16DdeProc)
set(WIN16_NESTED Win16Call=Win16WindowEntry,Win16DdeEntry)
# What Windows itself keeps on the task's stack between the program's
# frames: USER's dispatch and SendMessage, DDEML, and a WinSock stack's
# blocking hook, once per level of nesting (Windows 3.1's own programs
# count on 5 KiB and more of stack in all).
set(WIN16_SYSTEM_RESERVE 4096)

function(add_win16_program name)
  cmake_parse_arguments(P "" "OUTPUT;LAYER;MODULE;DESCRIPTION;HEAP" "SOURCES;INDIRECT" ${ARGN})
  if(NOT DOS_TOOLCHAIN_FOUND)
    return()
  endif()
  file(GLOB layer_sources CONFIGURE_DEPENDS ${P_LAYER}/*.cpp ${P_LAYER}/*.S)
  set(sources ${P_SOURCES} ${layer_sources} ${RT16_SOURCES})
  set(includes -I${RT16_DIR}/include -I${PROJECT_SOURCE_DIR})
  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/${name}.win16)
  add_16bit_objects(objects ${objdir} "Win16" "${includes}" ${sources})
  file(MAKE_DIRECTORY ${WIN16_OUTPUT_DIR})
  file(WRITE ${WIN16_OUTPUT_DIR}/flags.txt "${DOS_CXX_FLAGS};${includes}")

  set(elf ${objdir}/${name}.elf)
  set(stack ${objdir}/${name}.stack)
  set(exe ${WIN16_OUTPUT_DIR}/${P_OUTPUT})
  set(check)
  foreach(a ${WIN16_ASM_FRAMES})
    list(APPEND check --asm ${a})
  endforeach()
  foreach(c ${WIN16_ASM_CALLS})
    list(APPEND check --calls ${c})
  endforeach()
  foreach(n ${WIN16_NESTED})
    list(APPEND check --nested ${n})
  endforeach()
  foreach(i ${P_INDIRECT})
    list(APPEND check --indirect ${i})
  endforeach()
  add_custom_command(
    OUTPUT ${elf} ${stack}
    COMMAND ${DOS_LD} -m elf_i386 -T ${P_LAYER}/win16.ld --gc-sections
            -Map ${objdir}/${name}.map -o ${elf} ${objects}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/mkexe/stackcheck.py
            --out ${stack} --elf ${elf} --root Win16Start --nesting 2 ${check} ${objects}
    DEPENDS ${objects} ${P_LAYER}/win16.ld ${PROJECT_SOURCE_DIR}/tools/mkexe/stackcheck.py
    WORKING_DIRECTORY ${objdir}
    COMMENT "Win16 link ${P_OUTPUT}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${exe}
    COMMAND sh -c "$<TARGET_FILE:mkne> ${elf} ${exe} --module ${P_MODULE} \
                   --description '${P_DESCRIPTION}' --heap ${P_HEAP} \
                   --system-reserve ${WIN16_SYSTEM_RESERVE} --stack-need $(cat ${stack})"
    DEPENDS ${elf} ${stack} mkne
    COMMENT "Win16 program ${P_OUTPUT}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${exe})
  set_target_properties(${name} PROPERTIES WIN16_EXE ${exe} WIN16_ELF ${elf}
                        WIN16_OBJECTS "${objects}")
endfunction()
