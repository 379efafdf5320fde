# CMake toolchain for the camera: 32-bit ARM hard-float Linux, Cortex-A7 class
# (ARMv7-A with NEON-VFPv4). Debian 12's g++-arm-linux-gnueabihf, a sysroot made by
# scripts/armhf/make-sysroot.sh, qemu-user-static to run what is built.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake [-DARMHF_SYSROOT=DIR] ...
# ARMHF_SYSROOT (a cache variable or the environment) defaults to the folder
# make-sysroot.sh fills by default.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

if(NOT ARMHF_SYSROOT)
  if(DEFINED ENV{ARMHF_SYSROOT})
    set(ARMHF_SYSROOT $ENV{ARMHF_SYSROOT})
  else()
    set(ARMHF_SYSROOT /var/cache/camera-intelligence/armhf/sysroot)
  endif()
endif()
set(ARMHF_SYSROOT ${ARMHF_SYSROOT} CACHE PATH "armhf sysroot (scripts/armhf/make-sysroot.sh)")
if(NOT EXISTS ${ARMHF_SYSROOT}/.closure)
  message(FATAL_ERROR "no armhf sysroot at ${ARMHF_SYSROOT}: run scripts/armhf/make-sysroot.sh")
endif()
# try_compile projects read this file again: hand the sysroot on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ARMHF_SYSROOT)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_SYSROOT ${ARMHF_SYSROOT})
set(CMAKE_FIND_ROOT_PATH ${ARMHF_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The device's core. Debian's own armhf baseline is VFPv3-D16 without NEON; both
# use the hard-float calling convention, so Debian's libraries link unchanged.
set(ARMHF_CPU_FLAGS "-mcpu=cortex-a7 -mfpu=neon-vfpv4 -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${ARMHF_CPU_FLAGS}")
# -Wno-psabi: GCC notes on every std::vector<double> iterator passed by value that
# its ARM calling convention changed in GCC 7.1, which concerns no code built here.
set(CMAKE_CXX_FLAGS_INIT "${ARMHF_CPU_FLAGS} -Wno-psabi")

# pkg-config reads the sysroot's .pc files only, and prefixes their paths.
set(ENV{PKG_CONFIG_DIR} "")
set(ENV{PKG_CONFIG_LIBDIR}
    "${ARMHF_SYSROOT}/usr/lib/arm-linux-gnueabihf/pkgconfig:${ARMHF_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${ARMHF_SYSROOT})

# Test programs (and gtest discovery) start through qemu. Programs that the tests
# start themselves need binfmt_misc: run ctest under scripts/armhf/in-binfmt-ns.sh.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/armhf/qemu-armhf.sh ${ARMHF_SYSROOT})
# Discovery at test time, not after each link: the build then never waits for qemu.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
