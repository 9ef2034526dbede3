# mingw-w64 from Debian, 32-bit Windows (the control's original target).
set(PROBIX_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-common.cmake)
