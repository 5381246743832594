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
