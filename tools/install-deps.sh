#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are installed. As root it
# installs what is missing with apt-get; otherwise it prints the exact
# command to run and fails.
set -euo pipefail

run_pkgs=(cmake make g++ binutils pkg-config python3 libsdl2-dev libpng-dev libdw-dev libunwind-dev xfonts-base)
test_pkgs=(python3 ccache libgtest-dev libgmock-dev libbenchmark-dev libyuv-dev libpixman-1-dev xvfb xdotool imagemagick
           libx11-dev x11-utils clang libclang-rt-14-dev chromium
           python3-mypy python3-pyflakes python3-setuptools python3-wheel python3-pip python3-jsonschema
           slurm-wlm munge)

case "${1:-run}" in
  run) want=("${run_pkgs[@]}") ;;
  test) want=("${run_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
