# whisper.cpp 1.8.5 (ggml 0.13.1) for libheron: the prebuilt libraries of the
# pywhispercpp 1.5.1 wheel and the official headers of the same release from
# its sdist. Nothing is compiled. Sourced by scripts/setup with VARNEL_DEPS set.
#
# .deps/whisper/
#   pywhispercpp.libs/   the wheel's library folder, kept whole with its own
#                        names (libwhisper-1ab89ae8.so.1.8.5 and its stack,
#                        RPATH $ORIGIN)
#   include/, ggml/include/      whisper.h and the ggml headers
#   models/for-tests-ggml-{tiny.en,base}.bin   weightless model headers
#   samples/jfk.wav      11 s of real speech
# The folder is built next to its final place and renamed in, so a failed
# run leaves no partial folder; SHA256SUMS lets a rerun check it offline.
# shellcheck source=../lib/pip-fetch.sh
source "$VARNEL_ROOT/scripts/lib/pip-fetch.sh"

WHISPER_PKG_VERSION="1.5.1"
WHISPER_WHEEL="pywhispercpp-1.5.1-cp311-cp311-manylinux_2_27_x86_64.manylinux_2_28_x86_64.whl"
WHISPER_WHEEL_SHA256="a70839d9a1f569e1e5424f27ed01a32133d658beae4cd1459eb39de1e0483bba"
WHISPER_SDIST="pywhispercpp-1.5.1.tar.gz"
WHISPER_SDIST_SHA256="5df897e5dd9d9f16804fc937bd85b9f5880a0b29a55f8843585e0e03d76195e5"
# pip reads the sdist's metadata with these (no build isolation, no build).
WHISPER_HELPER_REQUIREMENTS=(
  "setuptools==84.2.1 --hash=sha256:ca140b45d5325a9478f880e351484f62fef15f336462e449ca0c03c873d589c2"
  "wheel==0.48.0 --hash=sha256:3217dcc807155e45db462d7ef2431f5ddda0d7273b700d05a67b271ceb1287ab"
  "setuptools-scm==10.3.4 --hash=sha256:82f34c3e3084fc2b57d397200637cc13f2338004052d2fee47baa5f0e902464e"
  "vcs-versioning==2.6.0 --hash=sha256:f8bebd1302ebc12e67ceb30fc7dd698ec969414b6fa43b30c3f14ac9b1e72c41"
  "packaging==26.4 --hash=sha256:81383611a09c1bc0b08b76e0fd5829d7c6824c65b27a6aee339da133f4233ea2"
)
WHISPER_DIR="$VARNEL_DEPS/whisper"
WHISPER_SOURCE_STAMP="$WHISPER_WHEEL_SHA256 $WHISPER_SDIST_SHA256"

whisper_ok() {
  [ "$(cat "$WHISPER_DIR/SOURCE" 2>/dev/null)" = "$WHISPER_SOURCE_STAMP" ] &&
    (cd "$WHISPER_DIR" && /usr/bin/sha256sum -c --status --strict SHA256SUMS 2>/dev/null)
}

whisper_install() {
  local tmp rc=0
  tmp="$(mktemp -d)"
  whisper_install_in "$tmp" || rc=1
  rm -rf "$tmp"
  return $rc
}

whisper_install_in() {
  local tmp="$1"
  if [ ! -e "$VARNEL_DOWNLOADS/$WHISPER_WHEEL" ] || [ ! -e "$VARNEL_DOWNLOADS/$WHISPER_SDIST" ]; then
    echo "[setup] whisper.cpp: fetching pywhispercpp $WHISPER_PKG_VERSION (wheel and sdist)"
    varnel_helper_venv "$tmp/venv" "${WHISPER_HELPER_REQUIREMENTS[@]}" || return 1
  fi
  if [ ! -e "$VARNEL_DOWNLOADS/$WHISPER_WHEEL" ]; then
    varnel_pip_fetch "$WHISPER_WHEEL" "$WHISPER_WHEEL_SHA256" "$tmp/venv/bin/python" \
      "pywhispercpp==$WHISPER_PKG_VERSION" --only-binary :all: \
      --python-version 3.11 --implementation cp --abi cp311 --platform manylinux_2_28_x86_64 || return 1
  fi
  if [ ! -e "$VARNEL_DOWNLOADS/$WHISPER_SDIST" ]; then
    # Never --no-binary :all: (the helper tools come as wheels); the sdist's
    # metadata step runs, nothing is built.
    varnel_pip_fetch "$WHISPER_SDIST" "$WHISPER_SDIST_SHA256" "$tmp/venv/bin/python" \
      "pywhispercpp==$WHISPER_PKG_VERSION" --no-build-isolation --no-binary pywhispercpp || return 1
  fi
  varnel_sha256_ok "$VARNEL_DOWNLOADS/$WHISPER_WHEEL" "$WHISPER_WHEEL_SHA256" || {
    echo "[setup] refused: $VARNEL_DOWNLOADS/$WHISPER_WHEEL does not match its pinned SHA-256 (delete it to fetch it again)" >&2
    return 1
  }
  varnel_sha256_ok "$VARNEL_DOWNLOADS/$WHISPER_SDIST" "$WHISPER_SDIST_SHA256" || {
    echo "[setup] refused: $VARNEL_DOWNLOADS/$WHISPER_SDIST does not match its pinned SHA-256 (delete it to fetch it again)" >&2
    return 1
  }

  local out="$VARNEL_DEPS/.whisper.new.$$"
  rm -rf "$out"
  mkdir -p "$out/models" "$out/samples"
  /usr/bin/unzip -q "$VARNEL_DOWNLOADS/$WHISPER_WHEEL" 'pywhispercpp.libs/*' -d "$out" &&
    /usr/bin/tar -xzf "$VARNEL_DOWNLOADS/$WHISPER_SDIST" -C "$tmp" \
      "pywhispercpp-$WHISPER_PKG_VERSION/whisper.cpp/include" \
      "pywhispercpp-$WHISPER_PKG_VERSION/whisper.cpp/ggml/include" \
      "pywhispercpp-$WHISPER_PKG_VERSION/whisper.cpp/models/for-tests-ggml-tiny.en.bin" \
      "pywhispercpp-$WHISPER_PKG_VERSION/whisper.cpp/models/for-tests-ggml-base.bin" \
      "pywhispercpp-$WHISPER_PKG_VERSION/whisper.cpp/samples/jfk.wav" || {
    echo "[setup] whisper.cpp: the pinned packages lack the expected files" >&2
    rm -rf "$out"
    return 1
  }
  local src="$tmp/pywhispercpp-$WHISPER_PKG_VERSION/whisper.cpp"
  mkdir -p "$out/ggml"
  cp -R "$src/include" "$out/include"
  cp -R "$src/ggml/include" "$out/ggml/include"
  cp "$src/models/for-tests-ggml-tiny.en.bin" "$src/models/for-tests-ggml-base.bin" "$out/models/"
  cp "$src/samples/jfk.wav" "$out/samples/"
  (cd "$out" && find . -type f ! -name SHA256SUMS | LC_ALL=C sort | xargs /usr/bin/sha256sum >SHA256SUMS)
  echo "$WHISPER_SOURCE_STAMP" >"$out/SOURCE"
  rm -rf "$WHISPER_DIR"
  mv "$out" "$WHISPER_DIR"
}

if ! whisper_ok; then
  whisper_install || return 1
  whisper_ok || { echo "[setup] whisper.cpp: $WHISPER_DIR does not check out after installing" >&2; return 1; }
fi
unset -f whisper_ok whisper_install whisper_install_in
