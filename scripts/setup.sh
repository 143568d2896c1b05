#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 machine.
# Safe to run again: apt and pip skip what is already there.
set -euo pipefail

APT_PACKAGES=(
  build-essential pkg-config
  libsqlite3-dev   # instrument database
  zlib1g-dev       # gzip of settings files
  libre2-dev       # file-name patterns (linear-time regular expressions)
  libgtest-dev     # native tests
  locales          # a decimal-comma locale for the locale-independence tests
)
PIP_PACKAGES=(
  "scikit-build-core>=0.10" "cmake>=3.26" ninja
  numpy polars pytest
)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
# Text forms must not depend on the C locale: the tests set a comma locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "note: no de_DE locale; one native test will skip"
fi
python3 -m pip install -q --disable-pip-version-check --root-user-action=ignore "${PIP_PACKAGES[@]}"
