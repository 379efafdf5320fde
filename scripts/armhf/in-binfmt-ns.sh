#!/usr/bin/env bash
# Runs a command in which armhf programs run as on the device: they start by
# themselves through qemu-arm-static, the programs they start included, and find
# the armhf loader and libraries at their own paths (/lib/ld-linux-armhf.so.3,
# /usr/lib/arm-linux-gnueabihf), taken from the sysroot.
#
#   in-binfmt-ns.sh COMMAND [ARGS...]
#   env: ARMHF_SYSROOT (default: make-sysroot.sh's), ARMHF_CPU (cortex-a7),
#        ARMHF_QEMU (qemu-arm-static on PATH)
#
# All of it lives in a new user and mount namespace, so nothing outside the command
# sees it: the binfmt_misc registration in that user namespace's own instance
# (Linux >= 6.7), the libraries in an overlay of that mount namespace. Root inside
# maps to the caller.
#
# Why not qemu's -L / QEMU_LD_PREFIX: qemu then looks every absolute path up in the
# sysroot first, "/" included, and programs that walk paths from an open "/"
# (libudev does, and so libusb) end up in the sysroot.
set -euo pipefail
sysroot=${ARMHF_SYSROOT:-/var/cache/camera-intelligence/armhf/sysroot}
qemu=${ARMHF_QEMU:-$(command -v qemu-arm-static)}

if [ "${ARMHF_IN_NS:-}" != 1 ]; then
  export ARMHF_IN_NS=1
  exec unshare --user --map-root-user --mount --fork "$0" "$@"
fi

# The host's /usr/lib on top, the sysroot's below it (/lib is /usr/lib on a
# merged-/usr host): adds arm-linux-gnueabihf/ and ld-linux-armhf.so.3.
if [ -L /lib ]; then
  mount -t overlay armhf-lib -o "lowerdir=/usr/lib:$sysroot/usr/lib:$sysroot/lib" /usr/lib
else
  mount -t overlay armhf-lib -o "lowerdir=/usr/lib:$sysroot/usr/lib" /usr/lib
  mount -t overlay armhf-lib -o "lowerdir=/lib:$sysroot/lib" /lib
fi

# Mounted where binfmt_misc usually lives, in this mount namespace only; it stays
# mounted, since the registration goes with the mount. Magic and mask: a 32-bit
# little-endian ARM ELF executable or shared object (as Debian's qemu-user-static
# registers it). Flags: F opens the interpreter now, O hands it the program as a
# descriptor, P keeps argv[0].
mnt=/proc/sys/fs/binfmt_misc
mount -t binfmt_misc binfmt_misc "$mnt"
magic='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00'
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
echo ":qemu-arm:M::$magic:$mask:$qemu:OPF" >"$mnt/register"

unset QEMU_LD_PREFIX
export QEMU_CPU=${ARMHF_CPU:-cortex-a7}
exec "$@"
