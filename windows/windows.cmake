# The Windows module, built whenever Debian's mingw-w64 and widl are installed: QXPROBIX.dll for
# x86_64 under build/.../windows/x86_64 (with its Wine tests when Wine is installed), and the same
# module for i686, the control's original target, as a compile check under windows/i686.
find_program(PROBIX_MINGW64 x86_64-w64-mingw32-g++-posix)
find_program(PROBIX_MINGW32 i686-w64-mingw32-g++-posix)
find_program(PROBIX_WIDL64 x86_64-w64-mingw32-widl)
find_program(PROBIX_WIDL32 i686-w64-mingw32-widl)
find_program(PROBIX_WINE wine)
find_file(PROBIX_STDOLE stdole2.tlb PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows NO_DEFAULT_PATH)
if(NOT PROBIX_MINGW64 OR NOT PROBIX_WIDL64 OR NOT PROBIX_STDOLE)
  message(STATUS "mingw-w64, widl or Wine's stdole2.tlb not found: the Windows module is not built")
  return()
endif()
get_filename_component(PROBIX_STDOLE_DIR ${PROBIX_STDOLE} DIRECTORY)

# The interface definition, written from the member table by a host program.
add_executable(probix-make-idl ${CMAKE_CURRENT_LIST_DIR}/make_idl.cpp)
target_include_directories(probix-make-idl PRIVATE
  ${PROJECT_SOURCE_DIR}/control ${PROJECT_SOURCE_DIR}/control/framework
  ${PROJECT_SOURCE_DIR}/platform/include)

target_compile_options(probix-make-idl PRIVATE ${PROBIX_WARNINGS})
set(PROBIX_IDL ${CMAKE_BINARY_DIR}/windows/QXPROBIX.idl)
add_custom_command(
  OUTPUT ${PROBIX_IDL}
  COMMAND probix-make-idl ${PROBIX_IDL}
  DEPENDS probix-make-idl
  COMMENT "Writing the type library's interface definition"
  VERBATIM)
add_custom_target(probix-windows-idl ALL DEPENDS ${PROBIX_IDL})

include(ExternalProject)
set(probix_windows_args
  -DPROBIX_IDL=${PROBIX_IDL}
  -DPROBIX_STDOLE_DIR=${PROBIX_STDOLE_DIR}
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
  -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM})
ExternalProject_Add(qxprobix-windows-x86_64
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/windows/x86_64
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS ${probix_windows_args}
             -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/toolchain-x86_64.cmake
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  DEPENDS probix-windows-idl)
if(PROBIX_MINGW32 AND PROBIX_WIDL32)
  ExternalProject_Add(qxprobix-windows-i686
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/windows/i686
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_ARGS ${probix_windows_args} -DPROBIX_WINDOWS_TESTS=OFF
               -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/toolchain-i686.cmake
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    DEPENDS probix-windows-idl)
endif()

if(PROBIX_WINE)
  add_test(NAME windows_wine
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/tests/run_wine_tests.sh
                   ${CMAKE_BINARY_DIR}/windows/x86_64 ${CMAKE_CURRENT_LIST_DIR}/tests
                   ${PROJECT_SOURCE_DIR}/tests/module/invoke)
  set_tests_properties(windows_wine PROPERTIES TIMEOUT 300 LABELS windows)
  # Wine's ATL host needs a display: a private Xvfb. The screenshot goes beside the viewer's.
  find_program(PROBIX_XVFB_RUN xvfb-run)
  if(PROBIX_XVFB_RUN)
    add_test(NAME windows_wine_atl_host
             COMMAND ${PROBIX_XVFB_RUN} -a -s "-screen 0 1024x768x24"
                     ${CMAKE_CURRENT_LIST_DIR}/tests/run_wine_atl_test.sh
                     ${CMAKE_BINARY_DIR}/windows/x86_64 ${PROJECT_BINARY_DIR}/../artifacts)
    set_tests_properties(windows_wine_atl_host PROPERTIES TIMEOUT 300 LABELS windows)
  endif()
endif()
