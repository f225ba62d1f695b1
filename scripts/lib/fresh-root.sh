# The honest fresh set-up check: the test command's first steps (scripts/test
# with VARNEL_TEST_SETUP_ONLY: its start without python3, then scripts/setup)
# and a smoke build in a real minimal Debian 12 root (debootstrap
# --variant=minbase from the archive this system's apt uses), so only
# Debian's essential packages and what setup installs are there: a package
# that setup forgets fails here. Sourced by scripts/check-fresh-setup; needs
# root (chroot, mounts).
#
# .deps/.fresh-root/ caches by content: the minbase tarball (keyed by suite
# and mirror), the root's apt lists and .debs, and the registry downloads of
# the fragments (.deps/downloads, .deps/apt-trixie/debs), so a rerun fetches
# little; "passed" holds the digest of the inputs (scripts/setup,
# scripts/setup.d/, the pip helpers, this file, CMakeLists.txt, scripts/test
# and its reaper) of the last run that passed. The same digest is written to scripts/fresh-root.passed,
# which is committed: a fresh clone (CI) has no cache, and runs the check only
# when the set-up changed after the last pass that was committed. Whoever
# changes the set-up runs the check and commits the new digest with it.
#
# fresh_root_check ROOT DEPS FORCE   FORCE=1 runs even when those inputs passed before.
fresh_root_check() {
  local src="$1" deps="$2" force="$3"
  local cache="$deps/.fresh-root" suite=bookworm inputs root status=0 start
  inputs="$(cd "$src" && cat scripts/setup scripts/setup.d/*.sh scripts/lib/pip-fetch.sh scripts/lib/fresh-root.sh CMakeLists.txt \
    scripts/test scripts/lib/reaper.py |
    /usr/bin/sha256sum | cut -c1-64)"
  if [ "$force" != 1 ] && { [ "$(cat "$cache/passed" 2>/dev/null)" = "$inputs" ] ||
    [ "$(cat "$src/scripts/fresh-root.passed" 2>/dev/null)" = "$inputs" ]; }; then
    echo "[fresh-setup] minimal Debian 12 root: setup and build passed there for these inputs; not run again (--full runs it)"
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "[fresh-setup] FAIL: the minimal Debian 12 root check needs root (debootstrap, chroot)" >&2
    return 1
  fi
  start="$(date +%s)"
  fresh_root_make "$cache" "$suite" || return 1
  root="$FRESH_ROOT"
  # The project's files as the checkout has them (tracked and new ones), no
  # .deps/ and no build trees.
  mkdir -p "$root/src"
  (cd "$src" && git ls-files -z --cached --others --exclude-standard | grep -zv '^\.deps/' |
    tar --null -T - -cf -) | tar -xf - -C "$root/src"
  mkdir -p "$root/src/.deps/downloads" "$root/src/.deps/apt-trixie/debs"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # The machine's own way to the registries, as resolv.conf is its way to
  # names: pip's and npm's system-wide settings and the certificate
  # authorities it added (ca-certificates takes them in when setup installs it).
  for f in /etc/pip.conf /etc/npmrc; do [ ! -f "$f" ] || cp "$f" "$root$f"; done
  if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
  fi
  mount -t proc proc "$root/proc"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives"
  mount --bind "$cache/apt-lists" "$root/var/lib/apt/lists"
  mount --bind "$cache/downloads" "$root/src/.deps/downloads"
  mount --bind "$cache/apt-trixie-debs" "$root/src/.deps/apt-trixie/debs"
  # As a new user meets it: root's login environment, Debian's PATH; apt
  # keeps the .debs it fetched (the cache above).
  echo 'APT::Keep-Downloaded-Packages "true";' >"$root/etc/apt/apt.conf.d/90varnel-keep"
  rm -f "$root/etc/apt/apt.conf.d/docker-clean"
  echo "[fresh-setup] the test command's set-up (scripts/test) and a smoke build inside it"
  /usr/sbin/chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin /bin/bash -c '
    set -euo pipefail
    cd /src
    VARNEL_TEST_SETUP_ONLY=1 bash scripts/test
    cmake -S . -B /tmp/smoke -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_DEBUG_INFO=OFF -DVARNEL_BENCHMARKS=OFF >/tmp/smoke.log
    cmake --build /tmp/smoke --target kestrel osprey heron falcon >>/tmp/smoke.log
    echo "[fresh-setup] smoke build: $(ls /tmp/smoke/assets/libs-stt/libkestrel.so /tmp/smoke/assets/libs-audio/libosprey.so \
      /tmp/smoke/assets/libs/libheron.so /tmp/smoke/assets/libs-hotkey/libfalcon.so | wc -l) native libraries built"
  ' >"$cache/root-run.log" 2>&1 || status=$?
  grep -E '^\[(setup|fresh-setup)\]' "$cache/root-run.log" | sed 's/^/  /' || true
  if [ "$status" -ne 0 ]; then
    echo "[fresh-setup] FAIL: setup or the smoke build failed in the minimal Debian 12 root (status $status); its last lines:" >&2
    tail -n 15 "$cache/root-run.log" >&2
    fresh_root_remove
    return 1
  fi
  fresh_root_remove || return 1
  echo "$inputs" >"$cache/passed"
  echo "$inputs" >"$src/scripts/fresh-root.passed"
  echo "[fresh-setup] minimal Debian 12 root: setup and smoke build passed in $(($(date +%s) - start)) s"
}

# A new minimal root of the suite from the archive this system's apt uses
# (its debootstrap tarball made once and kept in CACHE); its path in
# FRESH_ROOT.
#
# fresh_root_make CACHE SUITE
fresh_root_make() {
  local cache="$1" suite="$2" mirror tarball root
  if [ ! -x /usr/sbin/debootstrap ]; then
    echo "[fresh-setup] installing Debian's debootstrap for the root check"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null || {
      echo "[fresh-setup] FAIL: cannot install debootstrap" >&2
      return 1
    }
  fi
  mirror="$(apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE) $(COMPONENT) $(IDENTIFIER)' 2>/dev/null |
    awk -v c="$suite" '$2 == c && $3 == "main" && $4 == "Packages" { print $1; exit }')"
  [ -n "$mirror" ] || { echo "[fresh-setup] FAIL: no $suite archive in the system's apt sources" >&2; return 1; }
  mkdir -p "$cache/apt-archives/partial" "$cache/apt-lists/partial" "$cache/downloads" "$cache/apt-trixie-debs"
  tarball="$cache/minbase-$suite-$(printf '%s' "$mirror" | /usr/bin/sha256sum | cut -c1-12).tgz"
  if [ ! -f "$tarball" ]; then
    echo "[fresh-setup] debootstrap --variant=minbase $suite (once; kept as $tarball)"
    local scratch
    scratch="$(mktemp -d /var/tmp/varnel-debootstrap.XXXXXX)"
    if ! /usr/sbin/debootstrap --variant=minbase --make-tarball="$tarball.part" "$suite" "$scratch" "$mirror" >"$cache/debootstrap.log" 2>&1; then
      echo "[fresh-setup] FAIL: debootstrap could not fetch $suite: $(tail -n 1 "$cache/debootstrap.log")" >&2
      rm -rf "$scratch" "$tarball.part"
      return 1
    fi
    rm -rf "$scratch"
    mv -f "$tarball.part" "$tarball"
  fi
  root="$(mktemp -d /var/tmp/varnel-fresh-root.XXXXXX)"
  FRESH_ROOT="$root"
  echo "[fresh-setup] minimal Debian 12 root in $root"
  if ! /usr/sbin/debootstrap --variant=minbase --unpack-tarball="$tarball" "$suite" "$root" "$mirror" >"$cache/debootstrap.log" 2>&1; then
    echo "[fresh-setup] FAIL: debootstrap into $root: $(tail -n 1 "$cache/debootstrap.log")" >&2
    fresh_root_remove
    return 1
  fi
}

# Unmounts everything under the root, then removes it (only once nothing is
# mounted there any more: a bind mount would take its source with it).
fresh_root_remove() {
  local root="${FRESH_ROOT:-}" m
  [ -n "$root" ] && [ -d "$root" ] || return 0
  for m in $(awk -v r="$root" 'index($5, r "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r); do
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
  done
  if awk -v r="$root" 'index($5, r "/") == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    echo "[fresh-setup] FAIL: mounts are left under $root; it is not removed" >&2
    return 1
  fi
  rm -rf "$root"
  FRESH_ROOT=""
}
