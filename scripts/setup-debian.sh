#!/usr/bin/env bash
# Installs the Debian packages the build and the Python package kvcsim need,
# when any is missing.
# Usage: scripts/setup-debian.sh [extra packages...]
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libgtest-dev libbenchmark-dev
          libblas-dev liblapack-dev libf2c2-dev libre2-dev qtbase5-dev
          python3
          # the Python package kvcsim: result files, runs and sweeps (the
          # modules it imports; python3-dask gives the "dask" command that
          # starts a scheduler and its workers)
          python3-numpy python3-pandas python3-xarray python3-netcdf4 python3-dask
          python3-distributed python3-matplotlib "$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # On a busy machine another apt or dpkg may hold the package manager's
  # locks: wait for them (up to 10 minutes) instead of failing at once.
  # "apt-get install" waits by itself; "apt-get update" is retried while the
  # lists lock is held.
  lock_timeout=600
  deadline=$((SECONDS + lock_timeout))
  until apt-get -o DPkg::Lock::Timeout="$lock_timeout" update; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "apt-get update failed, or the package lists stayed locked for $lock_timeout s" >&2
      exit 1
    fi
    echo "apt-get update failed (the package manager may be busy); trying again in 10 s" >&2
    sleep 10
  done
  apt-get -o DPkg::Lock::Timeout="$lock_timeout" install -y --no-install-recommends "${missing[@]}"
fi
