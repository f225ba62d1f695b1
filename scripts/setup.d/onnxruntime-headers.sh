# ONNX Runtime C API headers for libkestrel, from Debian 13's libonnxruntime-dev
# (an older, ABI-compatible release of the library that onnxruntime.sh brings).
# The .deb is fetched with `apt-get download` through a private apt setup under
# .deps/apt-trixie/ (its own sources list, lists and cache; the trixie suite of
# the archive this system already uses, signed by debian-archive-keyring), so
# the system's apt state is untouched and nothing is installed. Only
# usr/include/onnxruntime/ is kept, as .deps/onnxruntime/include/.
# Any Debian revision of upstream 1.21.0+dfsg will do (a point update of the
# suite replaces the old revision in its index): apt checks the .deb against
# the signed index, and the headers, which are what the build uses, are pinned
# file by file below. Headers that differ are refused with a line naming the
# files. VARNEL_ONNXRUNTIME_HEADERS_SOURCE, a complete sources.list line,
# replaces the archive (tests use a local one).
# Sourced by scripts/setup with VARNEL_DEPS set.
ORTH_PACKAGE="libonnxruntime-dev"
ORTH_UPSTREAM="1.21.0+dfsg"
ORTH_HEADERS="$(cat <<'SUMS'
c1f2a96c0de1978b0f2fbf60bf1b2d50c6412d487c1f5d68ac5ffa8e01b46ee4  core/providers/custom_op_context.h
7ee6117bffd2aad1f6a4865d88c0a2ae39964c757be0693b8569ac7000a1d13c  core/providers/resource.h
0de52d129c718c07ee71a16b4953d8d483df019746a11caad77a0650a2f4ed47  cpu_provider_factory.h
d75c1a538adc1a708badb350c7ea390c423872ea55d7af18479a3c50ebf15b64  dnnl_provider_options.h
7783e9664bdb0b1b36145b5c8587dd1bc9a399aa000edf2e3dd03003cafc6882  onnxruntime_c_api.h
b3b27d6a6fced0725e3f188379cca008b1d7a456997684756374d4b388f2cf05  onnxruntime_cxx_api.h
7f448e994c732eacd9e49900365fefa8f1ac998a6d6eb78e5f4aab1b8d9d8900  onnxruntime_cxx_inline.h
6c4db3d1954b266c4febe413351af86cac922e3448538e7e452e51d646e56a4a  onnxruntime_float16.h
967e36eb375e975a3b88e599129394317f790a987f266d522fbe3d02c5211fd3  onnxruntime_lite_custom_op.h
730910e9e78af536d0a4a5a72d408ab793bbe232054a5a4596c8200e45f3c99c  onnxruntime_run_options_config_keys.h
1fbd110d53e1babe6f00c72b88b48faf2ef86c3b1fea8e0989df8632af5a9e0f  onnxruntime_session_options_config_keys.h
cb7206ffd06ba31b9f7e5f6089a6206f0c720c10c3adcc61db7f829c86691cfc  provider_options.h
SUMS
)"
ORTH_SHA256="$(printf '%s\n' "$ORTH_HEADERS" | /usr/bin/sha256sum | cut -c1-64)"
ORTH_APT="$VARNEL_DEPS/apt-trixie"
ORTH_INCLUDE="$VARNEL_DEPS/onnxruntime/include"
ORTH_STAMP="$VARNEL_DEPS/onnxruntime/include.sha256"

orth_fail() {
  echo "[setup] ONNX Runtime headers: $*" >&2
  rm -rf "${orth_tmp:-}"
  unset -f orth_fail orth_apt orth_archive orth_sums orth_compare
}

# The archive (URI) that the system's own sources use for its release's main
# component: the trixie suite is read from the same place.
orth_archive() {
  local codename
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE) $(COMPONENT) $(IDENTIFIER)' 2>/dev/null |
    awk -v c="$codename" '$2 == c && $3 == "main" && $4 == "Packages" { print $1; exit }'
}

# orth_apt apt-get|apt-cache ARGS...
orth_apt() {
  local user program="$1"
  shift
  user="$(id -un)"
  "$program" -q \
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

# The "<sha256>  <path>" lines of the header files under a folder, sorted.
orth_sums() {
  (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | while IFS= read -r f; do /usr/bin/sha256sum "$f"; done)
}

# Names what differs between the pinned lines and the given ones, in one line.
orth_compare() {
  local got="$1"
  LC_ALL=C join -j 2 -a 1 -a 2 -e MISSING -o 0,1.1,2.1 \
    <(printf '%s\n' "$ORTH_HEADERS" | LC_ALL=C sort -k 2) <(printf '%s\n' "$got" | LC_ALL=C sort -k 2) |
    awk '$2 == "MISSING" { n = n " " $1 } $3 == "MISSING" { m = m " " $1 } $2 != "MISSING" && $3 != "MISSING" && $2 != $3 { c = c " " $1 }
         END { s = ""; if (c != "") s = s "changed:" c "; "; if (m != "") s = s "missing:" m "; "; if (n != "") s = s "new:" n "; "
               sub(/; $/, "", s); print s }'
}

if ! { [ -f "$ORTH_INCLUDE/onnxruntime_c_api.h" ] && [ "$(cat "$ORTH_STAMP" 2>/dev/null)" = "$ORTH_SHA256" ]; }; then
  rm -rf "$ORTH_INCLUDE" "$ORTH_STAMP"
  orth_tmp="$(mktemp -d)"
  # A cached .deb of the upstream version, whatever its Debian revision.
  orth_cached="$(ls "$ORTH_APT/debs/${ORTH_PACKAGE}_${ORTH_UPSTREAM}-"*_amd64.deb 2>/dev/null | head -n 1 || true)"
  if [ -z "$orth_cached" ]; then
    if [ -n "${VARNEL_ONNXRUNTIME_HEADERS_SOURCE:-}" ]; then
      orth_source="$VARNEL_ONNXRUNTIME_HEADERS_SOURCE"
    else
      orth_uri="$(orth_archive)"
      [ -n "$orth_uri" ] || { orth_fail "no Debian archive found in the system's apt sources"; return 1; }
      orth_source="deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $orth_uri trixie main"
    fi
    mkdir -p "$ORTH_APT/sources.list.d" "$ORTH_APT/preferences.d" "$ORTH_APT/state/lists/partial" \
      "$ORTH_APT/cache/archives/partial" "$ORTH_APT/debs"
    : >"$ORTH_APT/state/status"
    echo "$orth_source" >"$ORTH_APT/sources.list"
    if ! orth_apt apt-get update >"$orth_tmp/apt.log" 2>&1; then
      orth_fail "apt-get update for the trixie suite failed: $(grep -E '^(E|Err):' "$orth_tmp/apt.log" | head -n 1)"
      return 1
    fi
    # The newest revision of the upstream version (an epoch is ignored).
    orth_versions="$(orth_apt apt-cache madison "$ORTH_PACKAGE" 2>/dev/null | awk -F'|' '{ gsub(/ /, "", $2); print $2 }')"
    orth_version="$(printf '%s\n' "$orth_versions" | awk -v u="$ORTH_UPSTREAM" '{ v = $0; sub(/^[0-9]+:/, "", v)
        if (index(v, u "-") == 1 && index(substr(v, length(u) + 2), "-") == 0) print $0 }' | sort -V | tail -n 1)"
    if [ -z "$orth_version" ]; then
      orth_fail "the trixie suite has no $ORTH_PACKAGE of upstream $ORTH_UPSTREAM (it offers: $(printf '%s' "$orth_versions" | tr '\n' ' ' | sed 's/ *$//' | sed 's/^$/none/'))"
      return 1
    fi
    echo "[setup] ONNX Runtime headers (Debian 13 $ORTH_PACKAGE $orth_version)"
    if ! (cd "$orth_tmp" && orth_apt apt-get download "$ORTH_PACKAGE=$orth_version" >>"$orth_tmp/apt.log" 2>&1); then
      orth_fail "apt-get download of $ORTH_PACKAGE=$orth_version failed: $(grep -E '^(E|Err):' "$orth_tmp/apt.log" | head -n 1)"
      return 1
    fi
    orth_deb="$(ls "$orth_tmp/${ORTH_PACKAGE}_"*_amd64.deb 2>/dev/null | head -n 1 || true)"
    [ -n "$orth_deb" ] || { orth_fail "apt-get download of $ORTH_PACKAGE=$orth_version gave no .deb"; return 1; }
    orth_cached="$ORTH_APT/debs/$(basename "$orth_deb")"
    mv -f "$orth_deb" "$orth_cached.part"
    mv -f "$orth_cached.part" "$orth_cached"
  else
    echo "[setup] ONNX Runtime headers (cached $(basename "$orth_cached"))"
  fi
  if ! dpkg-deb -x "$orth_cached" "$orth_tmp/root" 2>/dev/null || [ ! -f "$orth_tmp/root/usr/include/onnxruntime/onnxruntime_c_api.h" ]; then
    rm -f "$orth_cached"
    orth_fail "$(basename "$orth_cached") holds no usr/include/onnxruntime (removed; the next setup fetches it again)"
    return 1
  fi
  orth_got="$(orth_sums "$orth_tmp/root/usr/include/onnxruntime")"
  if [ "$orth_got" != "$ORTH_HEADERS" ]; then
    rm -f "$orth_cached"
    orth_fail "the headers of $(basename "$orth_cached") differ from the pinned $ORTH_UPSTREAM headers ($(orth_compare "$orth_got")); the .deb is removed; if a new revision really changed them, check the change and pin the new sums in scripts/setup.d/onnxruntime-headers.sh"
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
unset -f orth_fail orth_apt orth_archive orth_sums orth_compare
