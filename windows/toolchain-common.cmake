# Cross-compiling for Windows with Debian's mingw-w64. The POSIX-threads variant of the compilers
# provides std::thread and std::mutex, which the framework uses.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${PROBIX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PROBIX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PROBIX_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${PROBIX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
