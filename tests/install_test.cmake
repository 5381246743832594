# cmake --install into a DESTDIR: every program, the message file and the
# README land under the prefix, and an installed program runs from there.
set(root ${BUILD_DIR}/install-test)
file(REMOVE_RECURSE ${root})
set(ENV{DESTDIR} ${root})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr/local
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${output}")
endif()
set(prefix ${root}/usr/local)
foreach(program rescue pcdemo mkmachine extract mkimplode tcpferry ferrycat
                rescue-image mkimage mkfloppy dosbox-run)
  if(NOT EXISTS ${prefix}/bin/${program})
    message(FATAL_ERROR "not installed: bin/${program}")
  endif()
endforeach()
set(libexec libexec/rescue-and-tcpferry)
foreach(file share/rescue-and-tcpferry/STRINGRC.DAT share/doc/rescue_and_tcpferry/README.md
             share/doc/rescue_and_tcpferry/docs/rescue.md
             ${libexec}/python/dosimage.py ${libexec}/python/machineimages.py
             ${libexec}/python/fatdisk.py ${libexec}/python/repairsummary.py
             ${libexec}/python/undojournal.py
             ${libexec}/tools/dosscreen/dosscreen)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND ${prefix}/bin/rescue --version RESULT_VARIABLE result OUTPUT_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output STREQUAL "rescue ${VERSION}\n")
  message(FATAL_ERROR "installed rescue --version: ${result} ${output}")
endif()
# Every file the install names is under the prefix, and was put in DESTDIR.
file(STRINGS ${BUILD_DIR}/install_manifest.txt installed)
foreach(path ${installed})
  string(FIND "${path}" "/usr/local/" at)
  if(NOT at EQUAL 0 OR NOT EXISTS ${root}${path})
    message(FATAL_ERROR "installed outside the prefix or not under DESTDIR: ${path}")
  endif()
endforeach()
if(EXISTS ${BUILD_DIR}/dos/RESCUE.EXE)
  foreach(file dos/RESCUE.EXE dos/tools/OK.EXE dos/tools/MOVE.EXE dos/tools/EXTRACT.EXE)
    if(NOT EXISTS ${prefix}/${libexec}/${file})
      message(FATAL_ERROR "not installed: ${libexec}/${file}")
    endif()
  endforeach()
endif()
# The installed rescue-image repairs an image with nothing but the install:
# no source tree or build folder on its paths or in its environment, run
# from elsewhere, on a copy of the install the source tree never knew.
set(moved ${BUILD_DIR}/install-test-moved)
file(REMOVE_RECURSE ${moved})
file(COPY ${prefix}/ DESTINATION ${moved})
set(work ${BUILD_DIR}/install-test-image)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(clean env -u PROJECT_SOURCE_DIR -u PROJECT_BINARY_DIR -u RESCUE_IMAGE_BUILD
          -u RESCUE_MACHINE MTOOLS_SKIP_CHECK=1)
execute_process(COMMAND ${moved}/bin/mkmachine --scenario broken ${work}/m
                RESULT_VARIABLE result OUTPUT_QUIET)
execute_process(COMMAND mkfs.fat -C -F 16 -n USERDISK ${work}/C.IMG 65536
                RESULT_VARIABLE made OUTPUT_QUIET)
file(GLOB top ${work}/m/c/*)
execute_process(COMMAND ${clean} mcopy -s -m -i ${work}/C.IMG ${top} ::/ RESULT_VARIABLE copied)
if(NOT result EQUAL 0 OR NOT made EQUAL 0 OR NOT copied EQUAL 0)
  message(FATAL_ERROR "could not make the test image: ${result} ${made} ${copied}")
endif()
execute_process(COMMAND ${clean} ${moved}/bin/rescue-image --cd ${work}/m/cd
                        --keys {Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter} C.IMG
                WORKING_DIRECTORY ${work} RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT output MATCHES "replaced +C:.WINDOWS.SYSTEM.USER32.DLL"
   OR NOT output MATCHES "written back")
  message(FATAL_ERROR "installed rescue-image: ${result}\n${output}\n${errors}")
endif()
if(errors MATCHES "${BUILD_DIR}" OR output MATCHES "${BUILD_DIR}/rescue")
  message(FATAL_ERROR "installed rescue-image names the build folder: ${errors}")
endif()
file(REMOVE_RECURSE ${root} ${moved} ${work})
