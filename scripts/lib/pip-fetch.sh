# Fetching pinned registry files with pip, for the setup fragments. Sourced;
# uses only Debian's /usr/bin tools and the python3-venv/pip that setup
# installs. Every file is SHA-256-pinned: pip checks the hash while it
# downloads (--require-hashes) and the file is checked again before use, so a
# cached file with one changed byte is refused rather than used.
#
# Downloads are kept under $VARNEL_DEPS/downloads/, so a rerun of setup (or a
# rebuild of an extracted folder) needs no network.

VARNEL_PY=/usr/bin/python3
VARNEL_DOWNLOADS="$VARNEL_DEPS/downloads"

# varnel_sha256_ok FILE SHA256
varnel_sha256_ok() {
  [ -f "$1" ] && echo "$2  $1" | /usr/bin/sha256sum -c --status - 2>/dev/null
}

# varnel_helper_venv DIR [REQUIREMENT==VERSION --hash=sha256:… ...]
# A private venv (Debian's python3, its bundled pip: no network) with the
# given hash-pinned requirements installed.
varnel_helper_venv() {
  local dir="$1"; shift
  "$VARNEL_PY" -m venv "$dir" >/dev/null || return 1
  if (($#)); then
    printf '%s\n' "$@" >"$dir/requirements.txt"
    "$dir/bin/python" -m pip install --quiet --disable-pip-version-check --no-cache-dir \
      --require-hashes --no-deps -r "$dir/requirements.txt" >"$dir/pip.log" 2>&1 || {
      echo "[setup] helper venv: pinned install failed (see $dir/pip.log)" >&2
      return 1
    }
  fi
}

# varnel_pip_fetch FILE SHA256 PYTHON NAME==VERSION [pip download options…]
# Leaves $VARNEL_DOWNLOADS/FILE in place, checked. PYTHON is the one of the
# venv that downloads. A cached FILE with another hash is refused (one line).
varnel_pip_fetch() {
  local file="$1" sha="$2" py="$3" req="$4"; shift 4
  local dest="$VARNEL_DOWNLOADS/$file"
  if [ -e "$dest" ]; then
    varnel_sha256_ok "$dest" "$sha" && return 0
    echo "[setup] refused: $dest does not match its pinned SHA-256 $sha (delete it to fetch it again)" >&2
    return 1
  fi
  mkdir -p "$VARNEL_DOWNLOADS"
  local tmp
  tmp="$(mktemp -d "$VARNEL_DOWNLOADS/.fetch.XXXXXX")"
  printf '%s --hash=sha256:%s\n' "$req" "$sha" >"$tmp/requirements.txt"
  if ! "$py" -m pip download --quiet --disable-pip-version-check --no-cache-dir --no-deps \
      --require-hashes -r "$tmp/requirements.txt" -d "$tmp/out" "$@" >"$tmp/pip.log" 2>&1 ||
     [ ! -f "$tmp/out/$file" ]; then
    echo "[setup] could not fetch $file: $(tail -n 1 "$tmp/pip.log")" >&2
    rm -rf "$tmp"
    return 1
  fi
  if ! varnel_sha256_ok "$tmp/out/$file" "$sha"; then
    echo "[setup] refused: $file does not match its pinned SHA-256 $sha" >&2
    rm -rf "$tmp"
    return 1
  fi
  mv -f "$tmp/out/$file" "$dest"
  rm -rf "$tmp"
}
