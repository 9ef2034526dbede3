# The Windows module, built whenever Debian's mingw-w64 and widl are installed: QXPROBIX.dll for
# x86_64 under build/.../windows/x86_64 (with its Wine tests when Wine is installed), and the same
# module for i686, the control's original target, as a compile check under windows/i686.

# The seam's rule, checked on every machine, with or without mingw-w64: each function a seam
# header declares is defined by platform/seam/ and by windows/seam/, and the control includes only
# what builds on both systems. The second test points the check at a folder with no seam in it,
# and it must name what is missing there; the third at a control that includes a Linux-only
# header and a POSIX one, and it must name both.
set(probix_seam_check
  ${CMAKE_COMMAND} -DSEAM_DIR=${PROJECT_SOURCE_DIR}/platform/include/probix/seam
  -DPLATFORM_DIR=${PROJECT_SOURCE_DIR}/platform/seam)
add_test(NAME seam.complete
         COMMAND ${probix_seam_check} -DWINDOWS_DIR=${CMAKE_CURRENT_LIST_DIR}/seam
                 -DCONTROL_DIR=${PROJECT_SOURCE_DIR}/control
                 -P ${CMAKE_CURRENT_LIST_DIR}/check_seam.cmake)
add_test(NAME seam.check_names_what_is_missing
         COMMAND ${probix_seam_check} -DWINDOWS_DIR=${CMAKE_CURRENT_LIST_DIR}/tests
                 -P ${CMAKE_CURRENT_LIST_DIR}/check_seam.cmake)
set_tests_properties(seam.check_names_what_is_missing PROPERTIES
  PASS_REGULAR_EXPRESSION "probix/seam/dialog.h: run_modal_dialog has no windows definition")
set(probix_seam_offender ${CMAKE_CURRENT_BINARY_DIR}/seam_offender)
file(WRITE ${probix_seam_offender}/framework/own.h "#pragma once\n#include <vector>\n")
file(WRITE ${probix_seam_offender}/offender.cpp
     "#include <unistd.h>\n#include \"own.h\"\n#include \"probix/seam/text.h\"\n"
     "#include \"windows.h\"\n#include \"probix/drives.h\"\n")
add_test(NAME seam.check_names_a_one_sided_include
         COMMAND ${probix_seam_check} -DWINDOWS_DIR=${CMAKE_CURRENT_LIST_DIR}/seam
                 -DCONTROL_DIR=${probix_seam_offender}
                 -P ${CMAKE_CURRENT_LIST_DIR}/check_seam.cmake)
set_tests_properties(seam.check_names_a_one_sided_include PROPERTIES
  PASS_REGULAR_EXPRESSION
  "offender.cpp includes unistd.h, which does not build on both systems\n +offender.cpp includes probix/drives.h, which"
  FAIL_REGULAR_EXPRESSION "includes (own\\.h|windows\\.h|probix/seam/text\\.h|vector)")

find_program(PROBIX_MINGW64 x86_64-w64-mingw32-g++-posix)
find_program(PROBIX_MINGW32 i686-w64-mingw32-g++-posix)
find_program(PROBIX_WIDL64 x86_64-w64-mingw32-widl)
find_program(PROBIX_WIDL32 i686-w64-mingw32-widl)
find_program(PROBIX_WINE wine)
find_file(PROBIX_STDOLE stdole2.tlb PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows NO_DEFAULT_PATH)

# Whatever is missing is named with the Debian package that provides it (scripts/install-deps
# installs them all), so that a machine without it does not silently lose the Windows tests.
set(probix_windows_missing)
if(NOT PROBIX_MINGW64)
  list(APPEND probix_windows_missing
       "x86_64-w64-mingw32-g++-posix (package g++-mingw-w64-x86-64)")
endif()
if(NOT PROBIX_WIDL64)
  list(APPEND probix_windows_missing "x86_64-w64-mingw32-widl (package mingw-w64-tools)")
endif()
if(NOT PROBIX_STDOLE)
  list(APPEND probix_windows_missing
       "Wine's stdole2.tlb in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows (package libwine, which wine64 installs)")
endif()
if(probix_windows_missing)
  list(JOIN probix_windows_missing "\n  " probix_windows_missing)
  message(WARNING "The Windows module (QXPROBIX.dll) and its Wine tests (ctest -L windows) are "
                  "skipped: missing\n  ${probix_windows_missing}\n"
                  "scripts/install-deps installs these packages.")
  return()
endif()
if(NOT PROBIX_MINGW32 OR NOT PROBIX_WIDL32)
  message(WARNING "The i686 Windows module (qxprobix-windows-i686) is skipped: missing "
                  "i686-w64-mingw32-g++-posix (package g++-mingw-w64-i686) or "
                  "i686-w64-mingw32-widl (package mingw-w64-tools); scripts/install-deps installs "
                  "them.")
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

if(NOT PROBIX_WINE)
  message(WARNING "The Windows module's Wine tests (ctest -L windows) are skipped: missing wine "
                  "(packages wine and wine64); scripts/install-deps installs them.")
else()
  add_test(NAME windows_wine
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/tests/run_wine_tests.sh
                   ${CMAKE_BINARY_DIR}/windows/x86_64 ${CMAKE_CURRENT_LIST_DIR}/tests
                   ${PROJECT_SOURCE_DIR}/tests/control/module/invoke)
  set_tests_properties(windows_wine PROPERTIES TIMEOUT 300 LABELS windows)
  # Wine's ATL host needs a display: a private Xvfb. The screenshot goes beside the viewer's.
  find_program(PROBIX_XVFB_RUN xvfb-run)
  if(PROBIX_XVFB_RUN)
    add_test(NAME windows_wine_atl_host
             COMMAND ${PROBIX_XVFB_RUN} -a -n 150 -s "-screen 0 1024x768x24"
                     ${CMAKE_CURRENT_LIST_DIR}/tests/run_wine_atl_test.sh
                     ${CMAKE_BINARY_DIR}/windows/x86_64 ${PROJECT_BINARY_DIR}/../artifacts)
    set_tests_properties(windows_wine_atl_host PROPERTIES TIMEOUT 300 LABELS windows)
  else()
    message(WARNING "The Wine ATL host test (windows_wine_atl_host) is skipped: missing xvfb-run "
                    "(package xvfb); scripts/install-deps installs it.")
  endif()
endif()
