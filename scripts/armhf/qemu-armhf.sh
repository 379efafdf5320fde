#!/bin/sh
# The CMAKE_CROSSCOMPILING_EMULATOR of cmake/armhf-toolchain.cmake:
#   qemu-armhf.sh SYSROOT PROGRAM [ARGS...]
# Inside in-binfmt-ns.sh the armhf loader sits at its own path and the program runs
# without -L (see there why); elsewhere the sysroot is named with -L.
# env: ARMHF_QEMU (qemu-arm-static), ARMHF_CPU (cortex-a7)
qemu=${ARMHF_QEMU:-qemu-arm-static}
sysroot=$1
shift
if [ -e /lib/ld-linux-armhf.so.3 ]; then
  exec "$qemu" -cpu "${ARMHF_CPU:-cortex-a7}" "$@"
fi
exec "$qemu" -cpu "${ARMHF_CPU:-cortex-a7}" -L "$sysroot" "$@"
