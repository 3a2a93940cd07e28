# The 64-bit big-endian target: s390x with Debian's cross compiler, run under qemu-user.
# The target libraries (zlib, OpenSSL, GoogleTest) are the s390x packages unpacked by
# scripts/install-deps into YW_BE_SYSROOT; the C library comes with the cross compiler.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(YW_BE_TRIPLE s390x-linux-gnu)
if(NOT YW_BE_SYSROOT)
  if(DEFINED ENV{YW_BE_SYSROOT})
    set(YW_BE_SYSROOT $ENV{YW_BE_SYSROOT})
  else()
    set(YW_BE_SYSROOT /opt/ywbase-be/s390x)
  endif()
endif()
set(YW_BE_SYSROOT ${YW_BE_SYSROOT} CACHE PATH "Target libraries for the s390x build")
set(YW_BE_CROSS_ROOT /usr/${YW_BE_TRIPLE})

set(CMAKE_C_COMPILER ${YW_BE_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${YW_BE_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH ${YW_BE_SYSROOT} ${YW_BE_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's architecture-specific headers (opensslconf.h) and its plain ones come before the
# host's /usr/include, which the cross compiler searches last (for the Boost headers).
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES
    ${YW_BE_SYSROOT}/usr/include/${YW_BE_TRIPLE} ${YW_BE_SYSROOT}/usr/include)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${CMAKE_C_STANDARD_INCLUDE_DIRECTORIES})

# Boost is used for its headers only, which are the same for every architecture.
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_INCLUDE_DIR /usr/include CACHE PATH "Boost headers")

# Programs of the target run under the emulator, which finds the C library under the cross
# root, the unpacked libraries through the library path and the target's locales and character
# set converters through LOCPATH and GCONV_PATH; scripts/be-run lets a test program
# start itself again.
find_program(YW_QEMU qemu-${CMAKE_SYSTEM_PROCESSOR} qemu-${CMAKE_SYSTEM_PROCESSOR}-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/be-run ${YW_QEMU} -L ${YW_BE_CROSS_ROOT}
    -E LD_LIBRARY_PATH=${YW_BE_SYSROOT}/lib/${YW_BE_TRIPLE}:${YW_BE_SYSROOT}/usr/lib/${YW_BE_TRIPLE}
    -E LOCPATH=${YW_BE_SYSROOT}/locale -E GCONV_PATH=${YW_BE_SYSROOT}/gconv --)

# Libraries that the unpacked ones need in turn (libgcrypt -> libgpg-error) are found at link
# time in the same tree.
set(YW_BE_LIBDIRS ${YW_BE_SYSROOT}/lib/${YW_BE_TRIPLE}:${YW_BE_SYSROOT}/usr/lib/${YW_BE_TRIPLE})
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${YW_BE_LIBDIRS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${YW_BE_LIBDIRS}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${YW_BE_LIBDIRS}")
