# ONNX Runtime C API headers for libkestrel, from Debian 13's libonnxruntime-dev
# (an older, ABI-compatible release of the library that onnxruntime.sh brings).
# The .deb is fetched with `apt-get download` through a private apt setup under
# .deps/apt-trixie/ (its own sources list, lists and cache; the trixie suite of
# the archive this system already uses, signed by debian-archive-keyring), so
# the system's apt state is untouched and nothing is installed. Only
# usr/include/onnxruntime/ is kept, as .deps/onnxruntime/include/.
# Sourced by scripts/setup with VARNEL_DEPS set.
ORTH_DEB="libonnxruntime-dev_1.21.0+dfsg-1_amd64.deb"
ORTH_PKG="libonnxruntime-dev=1.21.0+dfsg-1"
ORTH_SHA256="14f7d959d5deacbcf1504830d4189f91fc67382b399ed9ae9d3aa9c4050ced08"
ORTH_APT="$VARNEL_DEPS/apt-trixie"
ORTH_INCLUDE="$VARNEL_DEPS/onnxruntime/include"
ORTH_STAMP="$VARNEL_DEPS/onnxruntime/include.sha256"

orth_fail() {
  echo "[setup] ONNX Runtime headers: $*" >&2
  rm -rf "${orth_tmp:-}"
  unset -f orth_fail orth_apt orth_archive
}

# The archive (URI) that the system's own sources use for its release's main
# component: the trixie suite is read from the same place.
orth_archive() {
  local codename
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE) $(COMPONENT) $(IDENTIFIER)' 2>/dev/null |
    awk -v c="$codename" '$2 == c && $3 == "main" && $4 == "Packages" { print $1; exit }'
}

orth_apt() {
  local user
  user="$(id -un)"
  apt-get -q \
    -o Dir::Etc::SourceList="$ORTH_APT/sources.list" \
    -o Dir::Etc::SourceParts="$ORTH_APT/sources.list.d" \
    -o Dir::Etc::Preferences="$ORTH_APT/preferences" \
    -o Dir::Etc::PreferencesParts="$ORTH_APT/preferences.d" \
    -o Dir::State="$ORTH_APT/state" \
    -o Dir::State::Lists="$ORTH_APT/state/lists" \
    -o Dir::State::status="$ORTH_APT/state/status" \
    -o Dir::Cache="$ORTH_APT/cache" \
    -o APT::Architecture=amd64 -o APT::Architectures=amd64 \
    -o APT::Sandbox::User="$user" \
    "$@"
}

if ! { [ -f "$ORTH_INCLUDE/onnxruntime_c_api.h" ] && [ "$(cat "$ORTH_STAMP" 2>/dev/null)" = "$ORTH_SHA256" ]; }; then
  echo "[setup] ONNX Runtime headers (Debian 13 $ORTH_DEB)"
  rm -rf "$ORTH_INCLUDE" "$ORTH_STAMP"
  orth_cached="$ORTH_APT/debs/$ORTH_DEB"
  orth_tmp="$(mktemp -d)"
  if [ ! -f "$orth_cached" ]; then
    orth_uri="$(orth_archive)"
    [ -n "$orth_uri" ] || { orth_fail "no Debian archive found in the system's apt sources"; return 1; }
    mkdir -p "$ORTH_APT/sources.list.d" "$ORTH_APT/preferences.d" "$ORTH_APT/state/lists/partial" \
      "$ORTH_APT/cache/archives/partial" "$ORTH_APT/debs"
    : >"$ORTH_APT/state/status"
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $orth_uri trixie main" >"$ORTH_APT/sources.list"
    if ! orth_apt update >"$orth_tmp/apt.log" 2>&1 ||
       ! (cd "$orth_tmp" && orth_apt download "$ORTH_PKG" >>"$orth_tmp/apt.log" 2>&1) ||
       [ ! -f "$orth_tmp/$ORTH_DEB" ]; then
      orth_fail "apt-get download of $ORTH_PKG failed: $(grep -E '^(E|Err):' "$orth_tmp/apt.log" | head -n 1)"
      return 1
    fi
    mv -f "$orth_tmp/$ORTH_DEB" "$orth_cached.part"
    mv -f "$orth_cached.part" "$orth_cached"
  fi
  if ! echo "$ORTH_SHA256  $orth_cached" | sha256sum -c --status -; then
    rm -f "$orth_cached"
    orth_fail "checksum mismatch in $ORTH_DEB (removed; the next setup fetches it again)"
    return 1
  fi
  if ! dpkg-deb -x "$orth_cached" "$orth_tmp/root" || [ ! -f "$orth_tmp/root/usr/include/onnxruntime/onnxruntime_c_api.h" ]; then
    orth_fail "$ORTH_DEB holds no usr/include/onnxruntime"
    return 1
  fi
  mkdir -p "$VARNEL_DEPS/onnxruntime"
  rm -rf "$ORTH_INCLUDE.tmp"
  mv "$orth_tmp/root/usr/include/onnxruntime" "$ORTH_INCLUDE.tmp"
  chmod -R u+rwX,go+rX "$ORTH_INCLUDE.tmp"
  mv "$ORTH_INCLUDE.tmp" "$ORTH_INCLUDE"
  echo "$ORTH_SHA256" >"$ORTH_STAMP"
  rm -rf "$orth_tmp"
fi
unset -f orth_fail orth_apt orth_archive
