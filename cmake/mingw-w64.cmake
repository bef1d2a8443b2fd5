# Cross-build for 64-bit Windows with Debian's mingw-w64.
# The "-posix" compilers use the posix thread model: the default (win32) model has no std::thread.
# Programs link -static so that no runtime DLL of the compiler has to travel with them.
#
# The libraries the whole program needs (static Qt, log4cplus, libzip, SQLite, zlib, libdeflate) come
# from the sysroot that scripts/setup-windows builds, in $VARN_MINGW_ROOT or else /opt/varn-mingw;
# libcurl from its add-on prefix, $VARN_MINGW_CURL_ROOT or else that folder's name followed by "-curl".
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VARN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VARN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VARN_MINGW_PREFIX}-windres)

if(NOT VARN_MINGW_ROOT)
    if(DEFINED ENV{VARN_MINGW_ROOT})
        set(VARN_MINGW_ROOT $ENV{VARN_MINGW_ROOT})
    else()
        set(VARN_MINGW_ROOT /opt/varn-mingw)
    endif()
endif()
set(VARN_MINGW_ROOT ${VARN_MINGW_ROOT} CACHE PATH "Windows sysroot made by scripts/setup-windows")
# try_compile projects see the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARN_MINGW_ROOT)

# libcurl is an add-on of its own prefix beside the sysroot.
if(NOT VARN_MINGW_CURL_ROOT)
    if(DEFINED ENV{VARN_MINGW_CURL_ROOT})
        set(VARN_MINGW_CURL_ROOT $ENV{VARN_MINGW_CURL_ROOT})
    else()
        set(VARN_MINGW_CURL_ROOT ${VARN_MINGW_ROOT}-curl)
    endif()
endif()
set(VARN_MINGW_CURL_ROOT ${VARN_MINGW_CURL_ROOT} CACHE PATH "libcurl add-on made by scripts/setup-windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARN_MINGW_CURL_ROOT)

set(CMAKE_FIND_ROOT_PATH ${VARN_MINGW_ROOT} ${VARN_MINGW_CURL_ROOT} /usr/${VARN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Release programs carry no symbol tables (a third of the size of a static Qt program).
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Test programs run under Wine on the build machine.
find_program(VARN_WINE wine)
if(VARN_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VARN_WINE})
endif()
