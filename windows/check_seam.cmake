# Checks the rule of the platform seam (platform/include/probix/seam/README.md): the folder holds
# only the seam's headers (and its README), and every function a seam header declares (PROBIX_API)
# is defined both by the platform's sources (platform/seam/) and by windows/seam/. Each side's build
# fails to link only for a helper it uses; this catches a helper one side lacks before anyone calls
# it. With CONTROL_DIR, it also checks that every source and header of the control (its framework
# included) includes only what builds on both systems (see check_control_includes below).
#
#   cmake -DSEAM_DIR=... -DPLATFORM_DIR=... -DWINDOWS_DIR=... [-DCONTROL_DIR=...] -P check_seam.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var SEAM_DIR PLATFORM_DIR WINDOWS_DIR)
  if(NOT IS_DIRECTORY "${${var}}")
    message(FATAL_ERROR "${var} is not a folder: '${${var}}'")
  endif()
  get_filename_component(${var} "${${var}}" ABSOLUTE)
endforeach()

set(faults)

file(GLOB entries RELATIVE ${SEAM_DIR} ${SEAM_DIR}/*)
set(headers)
foreach(entry ${entries})
  if(entry MATCHES "\\.h$")
    list(APPEND headers ${entry})
  elseif(NOT entry STREQUAL "README.md")
    list(APPEND faults "${SEAM_DIR}/${entry} is not a seam header")
  endif()
endforeach()
if(NOT headers)
  list(APPEND faults "${SEAM_DIR} holds no header")
endif()

# The sources of each side, read once: the platform's seam and the Windows seam's.
file(GLOB platform_sources ${PLATFORM_DIR}/*.cpp)
file(GLOB windows_sources ${WINDOWS_DIR}/*.cpp)
foreach(side platform windows)
  set(${side}_text "")
  foreach(source ${${side}_sources})
    file(READ ${source} text)
    string(APPEND ${side}_text "\n${text}")
  endforeach()
endforeach()

foreach(header ${headers})
  file(READ ${SEAM_DIR}/${header} text)
  foreach(side platform windows)
    string(FIND "${${side}_text}" "#include \"probix/seam/${header}\"" at)
    if(at EQUAL -1)
      list(APPEND faults "probix/seam/${header}: no ${side} source includes it")
    endif()
  endforeach()

  string(REGEX MATCHALL "PROBIX_API[^(;]*[ *&][A-Za-z_][A-Za-z_0-9]*\\(" declarations "${text}")
  if(NOT declarations)
    list(APPEND faults "probix/seam/${header} declares no function (PROBIX_API)")
  endif()
  foreach(declaration ${declarations})
    string(REGEX REPLACE ".*[ *&]([A-Za-z_][A-Za-z_0-9]*)\\($" "\\1" name "${declaration}")
    foreach(side platform windows)
      # A definition: a line that starts at the first column with its return type and reaches the
      # name before any ';' or '='.
      if(NOT "${${side}_text}" MATCHES "\n[A-Za-z_][^\n;=]*[ *&:]${name}\\(")
        list(APPEND faults "probix/seam/${header}: ${name} has no ${side} definition")
      endif()
    endforeach()
  endforeach()
endforeach()

# The control is compiled by both systems' compilers from the same sources, so it may include only:
# the Win32 and OLE headers that mingw-w64 has and the platform's include/ also provides, the seam,
# the header-only helpers written against those names alone (docs/windows.md), the automation
# client (also header-only, and compiled by mingw-w64 for the Windows test clients), its own
# headers, and the C++ standard library. Anything else (the platform's Linux-only headers, Qt, POSIX) builds
# on one side only.
set(win32_headers windows.h objbase.h objidl.h oleauto.h olectl.h oleidl.h wingdi.h winspool.h
    winuser.h)
set(portable_headers probix/ascii.h probix/utf.h probix/ole_text.h probix/type_names.h
    probix/com_object.h probix/hresult_text.h probix/registry_keys.h probix/typelib_format.h
    probix/dispatch_client.h)
set(standard_headers
    algorithm any array atomic barrier bit bitset cassert cctype cerrno cfloat charconv chrono
    cinttypes climits clocale cmath compare complex concepts condition_variable coroutine csetjmp
    csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque
    exception execution filesystem format forward_list fstream functional future
    initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map
    memory memory_resource mutex new numbers numeric optional ostream queue random ranges ratio
    regex scoped_allocator semaphore set shared_mutex source_location span sstream stack
    stdexcept stop_token streambuf string string_view syncstream system_error thread tuple
    type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector
    version)

function(check_control_includes control_dir)
  file(GLOB_RECURSE control_files ${control_dir}/*.h ${control_dir}/*.cpp)
  if(NOT control_files)
    set(faults ${faults} "${control_dir} holds no source" PARENT_SCOPE)
    return()
  endif()
  set(own_headers)
  foreach(file ${control_files})
    if(file MATCHES "\\.h$")
      list(APPEND own_headers ${file})
    endif()
  endforeach()
  set(found ${faults})
  foreach(file ${control_files})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
    file(RELATIVE_PATH name ${control_dir} ${file})
    get_filename_component(file_dir ${file} DIRECTORY)
    foreach(line ${lines})
      if(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
        set(included ${CMAKE_MATCH_1})
        if(included IN_LIST standard_headers)
          continue()
        endif()
      elseif(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(included ${CMAKE_MATCH_1})
        if(included IN_LIST win32_headers OR included IN_LIST portable_headers
           OR included MATCHES "^probix/seam/[a-z_]+\\.h$")
          continue()
        endif()
        # The control's own: beside the file, or in a folder of the control's (its include path).
        set(own FALSE)
        foreach(header ${own_headers})
          string(REPLACE "." "\\." pattern "/${included}")
          if(header STREQUAL "${file_dir}/${included}" OR header MATCHES "${pattern}$")
            set(own TRUE)
            break()
          endif()
        endforeach()
        if(own)
          continue()
        endif()
      else()
        continue()
      endif()
      list(APPEND found "${name} includes ${included}, which does not build on both systems")
    endforeach()
  endforeach()
  set(faults ${found} PARENT_SCOPE)
endfunction()

if(DEFINED CONTROL_DIR)
  if(NOT IS_DIRECTORY "${CONTROL_DIR}")
    message(FATAL_ERROR "CONTROL_DIR is not a folder: '${CONTROL_DIR}'")
  endif()
  get_filename_component(CONTROL_DIR "${CONTROL_DIR}" ABSOLUTE)
  check_control_includes(${CONTROL_DIR})
endif()

if(faults)
  list(JOIN faults "\n  " faults)
  message(FATAL_ERROR "The platform seam does not hold:\n  ${faults}")
endif()
list(LENGTH headers count)
if(DEFINED CONTROL_DIR)
  message(STATUS "The platform seam: ${count} headers, each defined by both sides; the control "
                 "includes only what builds on both")
else()
  message(STATUS "The platform seam: ${count} headers, each defined by both sides")
endif()
