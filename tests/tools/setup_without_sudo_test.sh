#!/usr/bin/env bash
# scripts/setup run by a user who is not root on a system without sudo (a
# Debian installed with a root password): one line says what is missing and
# how to go on, apt-get is never called, and the exit status is not 0.
# dpkg-query, id and apt-get are stand-ins; nothing is installed.
# Usage: setup_without_sudo_test.sh SOURCE_DIR
set -euo pipefail
src="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bin="$work/bin"
mkdir -p "$bin"
# What setup runs before it installs anything, and no sudo.
for name in bash sh dirname mkdir grep cat; do ln -s "$(command -v "$name")" "$bin/$name"; done
printf '#!/bin/sh\nexit 1\n' >"$bin/dpkg-query"  # every package missing
printf '#!/bin/sh\ncase "$1" in -u) echo 1000 ;; -un) echo alice ;; *) echo 1000 ;; esac\n' >"$bin/id"
printf '#!/bin/sh\necho called >>"%s/apt-get-called"\nexit 1\n' "$work" >"$bin/apt-get"
chmod +x "$bin/dpkg-query" "$bin/id" "$bin/apt-get"
status=0
PATH="$bin" /bin/bash "$src/scripts/setup" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -ne 0 ] || { echo "FAIL: setup succeeded without sudo"; exit 1; }
[ ! -e "$work/apt-get-called" ] || { echo "FAIL: apt-get ran"; exit 1; }
[ "$(wc -l <"$work/err")" -eq 1 ] &&
  grep -q "^\[setup\] installing Debian packages needs root and this system has no sudo: run scripts/setup as root (su -c 'bash scripts/setup'), or install sudo first (as root: apt-get install sudo; adduser alice sudo)$" "$work/err" ||
  { echo "FAIL: not the one line (status $status):"; cat "$work/err"; exit 1; }
echo "ok"
