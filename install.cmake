# What `cmake --install` puts under the prefix: the programs in bin/, the
# message file in share/rescue-and-tcpferry/ (where mkmachine looks for it
# beside an installed copy of itself) and the README with docs/ in share/doc/.
set(installed_programs rescue pcdemo mkmachine extract mkimplode tcpferry ferrycat)
foreach(program ${installed_programs})
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
set(INSTALLED_DATA_DIR ${CMAKE_INSTALL_DATADIR}/rescue-and-tcpferry)
install(FILES rescue/data/STRINGRC.DAT DESTINATION ${INSTALLED_DATA_DIR})
install(FILES README.md CONTRIBUTING.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md")

# The image tools and the DOS runners: the scripts in bin/; what they run
# and import in libexec/rescue-and-tcpferry/, laid out as in a build folder
# (dos/RESCUE.EXE, dos/tools/*.EXE, tools/dosscreen/dosscreen) with the
# Python modules in python/, so the installed scripts need no source tree.
set(INSTALLED_LIBEXEC_DIR ${CMAKE_INSTALL_LIBEXECDIR}/rescue-and-tcpferry)
install(PROGRAMS tools/rescue-image/rescue-image tools/mkimage/mkimage scripts/mkfloppy
                 scripts/dosbox-run DESTINATION ${CMAKE_INSTALL_BINDIR})
file(GLOB image_modules CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/mkimage/*.py)
install(FILES ${image_modules} DESTINATION ${INSTALLED_LIBEXEC_DIR}/python)
if(TARGET dosscreen)
  install(TARGETS dosscreen RUNTIME DESTINATION ${INSTALLED_LIBEXEC_DIR}/tools/dosscreen)
endif()
if(DOS_TOOLCHAIN_FOUND)
  install(FILES ${DOS_OUTPUT_DIR}/RESCUE.EXE DESTINATION ${INSTALLED_LIBEXEC_DIR}/dos)
  install(DIRECTORY ${DOS_OUTPUT_DIR}/tools/ DESTINATION ${INSTALLED_LIBEXEC_DIR}/dos/tools
          FILES_MATCHING PATTERN "*.EXE")
endif()

# rescue-image in the build folder (build/tools/rescue-image/rescue-image):
# the source tree's script with this build's rescue.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tools/rescue-image/rescue-image CONTENT
"#!/bin/sh
# rescue-image with the rescue of the build folder @CMAKE_BINARY_DIR@
RESCUE_IMAGE_BUILD=\"\${RESCUE_IMAGE_BUILD:-@CMAKE_BINARY_DIR@}\" \\
  exec \"@PROJECT_SOURCE_DIR@/tools/rescue-image/rescue-image\" \"$@\"
" @ONLY)
file(CHMOD ${CMAKE_BINARY_DIR}/tools/rescue-image/rescue-image
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                 WORLD_READ WORLD_EXECUTE)
