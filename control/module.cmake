# QXPROBIX.so: the in-process server. It links the control and exports only its four entry points
# (QXPROBIX.map); containers find it through the class registry and never link it.
add_library(QXPROBIX MODULE ${CMAKE_CURRENT_SOURCE_DIR}/module.cpp)
set_target_properties(QXPROBIX PROPERTIES
  PREFIX ""
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/QXPROBIX.map)
target_compile_options(QXPROBIX PRIVATE ${PROBIX_WARNINGS})
target_link_libraries(QXPROBIX PRIVATE probix-control)
target_link_options(QXPROBIX PRIVATE -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/QXPROBIX.map)
# Every symbol resolved at link time, except in the fuzz build: clang's sanitizer runtimes live in
# the executable that loads the module, which leaves their symbols to the loader.
if(NOT PROBIX_FUZZ)
  target_link_options(QXPROBIX PRIVATE -Wl,--no-undefined)
endif()
set_target_properties(QXPROBIX PROPERTIES INSTALL_RPATH "$ORIGIN")
if(PROBIX_INSTALL)
  install(TARGETS QXPROBIX LIBRARY DESTINATION ${PROBIX_INSTALL_PRIVATE_DIR})
endif()
