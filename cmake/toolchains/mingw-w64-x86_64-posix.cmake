# Cross-builds the Windows host with mingw-w64's compilers of the posix thread model
# (the default model has no std::thread or std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZORVIK_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER ${ZORVIK_MINGW_PREFIX}-gcc-posix)
find_program(CMAKE_CXX_COMPILER ${ZORVIK_MINGW_PREFIX}-g++-posix)
find_program(CMAKE_RC_COMPILER ${ZORVIK_MINGW_PREFIX}-windres)
if(NOT CMAKE_C_COMPILER OR NOT CMAKE_CXX_COMPILER OR NOT CMAKE_RC_COMPILER)
  message(FATAL_ERROR "The Windows host needs the mingw-w64 cross compilers "
    "(${ZORVIK_MINGW_PREFIX}-g++-posix, ${ZORVIK_MINGW_PREFIX}-windres): run scripts/install-deps.")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${ZORVIK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
