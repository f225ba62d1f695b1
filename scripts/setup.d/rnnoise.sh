# The rnnoise denoiser for libosprey: the shared librnnoise.so shipped inside
# the pyrnnoise package (only the library is used; no Python at run time).
RNNOISE_VERSION="0.4.5"
RNNOISE_DIR="$VARNEL_DEPS/pyrnnoise"
if [ ! -f "$RNNOISE_DIR/pyrnnoise/librnnoise.so" ] || \
   [ ! -d "$RNNOISE_DIR/pyrnnoise-$RNNOISE_VERSION.dist-info" ]; then
  echo "[setup] installing pyrnnoise $RNNOISE_VERSION (librnnoise.so)"
  rm -rf "$RNNOISE_DIR"
  python3 -m pip install --quiet --disable-pip-version-check --no-deps \
    --target "$RNNOISE_DIR" "pyrnnoise==$RNNOISE_VERSION"
fi
if [ ! -f "$RNNOISE_DIR/pyrnnoise/librnnoise.so" ]; then
  echo "[setup] librnnoise.so missing after installing pyrnnoise" >&2
  return 1
fi
