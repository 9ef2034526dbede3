# Checks the rule of the platform seam (platform/include/probix/seam/README.md): the folder holds
# only the seam's headers (and its README), and every function a seam header declares (PROBIX_API)
# is defined both by the platform's sources and by windows/seam/. Each side's build fails to link
# only for a helper it uses; this catches a helper one side lacks before anyone calls it.
#
#   cmake -DSEAM_DIR=... -DPLATFORM_DIR=... -DWINDOWS_DIR=... -P check_seam.cmake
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

# The sources of each side, read once: the platform's (its own headers aside) and the Windows seam's.
file(GLOB_RECURSE platform_sources ${PLATFORM_DIR}/*.cpp)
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

if(faults)
  list(JOIN faults "\n  " faults)
  message(FATAL_ERROR "The platform seam is incomplete:\n  ${faults}")
endif()
list(LENGTH headers count)
message(STATUS "The platform seam: ${count} headers, each defined by both sides")
