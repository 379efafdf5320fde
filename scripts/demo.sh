#!/usr/bin/env bash
# The main job: installs the packages, builds, and runs the engines on the bundled
# sample input.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" "$root/build"
"$root/build/bin/stoopwatch-demo" "$root/models/parcel"
