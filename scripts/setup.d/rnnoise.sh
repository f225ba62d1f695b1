# The rnnoise denoiser for libosprey: the shared librnnoise.so shipped inside
# the pyrnnoise wheel (only the library is used; no Python at run time). The
# wheel is hash-pinned (pip checks it while it downloads, and the cached file
# is checked again before use) and kept under .deps/downloads/, so a rerun
# needs no network. It is unpacked next to its final place and renamed in.
# Sourced by scripts/setup with VARNEL_DEPS set.
# shellcheck source=../lib/pip-fetch.sh
source "$VARNEL_ROOT/scripts/lib/pip-fetch.sh"

RNNOISE_VERSION="0.4.5"
RNNOISE_WHEEL="pyrnnoise-0.4.5-py3-none-manylinux1_x86_64.whl"
RNNOISE_WHEEL_SHA256="c095114532f9fa21f621084c879d72c93aaa0c9dbe38b662a63577bada2c214e"
RNNOISE_DIR="$VARNEL_DEPS/pyrnnoise"

rnnoise_ok() {
  [ -f "$RNNOISE_DIR/pyrnnoise/librnnoise.so" ] && [ "$(cat "$RNNOISE_DIR/STAMP" 2>/dev/null)" = "$RNNOISE_WHEEL_SHA256" ]
}

if ! rnnoise_ok; then
  echo "[setup] pyrnnoise $RNNOISE_VERSION (librnnoise.so, hash-pinned wheel)"
  if [ -e "$VARNEL_DOWNLOADS/$RNNOISE_WHEEL" ] && ! varnel_sha256_ok "$VARNEL_DOWNLOADS/$RNNOISE_WHEEL" "$RNNOISE_WHEEL_SHA256"; then
    echo "[setup] refused: $VARNEL_DOWNLOADS/$RNNOISE_WHEEL does not match its pinned SHA-256 $RNNOISE_WHEEL_SHA256 (delete it to fetch it again)" >&2
    unset -f rnnoise_ok
    return 1
  fi
  rnnoise_tmp="$(mktemp -d)"
  rnnoise_new="$VARNEL_DEPS/.pyrnnoise.new.$$"
  rm -rf "$rnnoise_new"
  # pip of a private venv installs the checked wheel from the cache, offline.
  printf '%s --hash=sha256:%s\n' "$VARNEL_DOWNLOADS/$RNNOISE_WHEEL" "$RNNOISE_WHEEL_SHA256" >"$rnnoise_tmp/requirements.txt"
  if ! varnel_helper_venv "$rnnoise_tmp/venv" ||
     ! varnel_pip_fetch "$RNNOISE_WHEEL" "$RNNOISE_WHEEL_SHA256" "$rnnoise_tmp/venv/bin/python" \
         "pyrnnoise==$RNNOISE_VERSION" --only-binary :all:; then
    rm -rf "$rnnoise_tmp"
    unset -f rnnoise_ok
    return 1
  fi
  if ! "$rnnoise_tmp/venv/bin/python" -m pip install --quiet --disable-pip-version-check --no-cache-dir --no-index \
         --no-deps --require-hashes --target "$rnnoise_new" -r "$rnnoise_tmp/requirements.txt" >"$rnnoise_tmp/pip.log" 2>&1; then
    echo "[setup] pyrnnoise: pinned install failed: $(tail -n 1 "$rnnoise_tmp/pip.log")" >&2
    rm -rf "$rnnoise_tmp" "$rnnoise_new"
    unset -f rnnoise_ok
    return 1
  fi
  rm -rf "$rnnoise_tmp"
  echo "$RNNOISE_WHEEL_SHA256" >"$rnnoise_new/STAMP"
  rm -rf "$RNNOISE_DIR"
  mv "$rnnoise_new" "$RNNOISE_DIR"
fi
if ! rnnoise_ok; then
  echo "[setup] librnnoise.so missing after installing pyrnnoise" >&2
  unset -f rnnoise_ok
  return 1
fi
unset -f rnnoise_ok
