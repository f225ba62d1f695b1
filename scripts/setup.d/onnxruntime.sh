# ONNX Runtime shared library for the ONNX speech engine (libkestrel), from the
# npm package onnxruntime-node. Its install script would download more, so the
# package is fetched with `npm pack` and only the Linux x64 library is kept.
# Sourced by scripts/setup with VARNEL_DEPS set.
ORT_VERSION="1.31.1"
ORT_LIB_SHA256="f19a4da48c4c65e0cdccff82354482f657fa91a3455b66174195b94ca55b0e6f"
ORT_DIR="$VARNEL_DEPS/onnxruntime"

ort_lib_ok() {
  [ -f "$ORT_DIR/lib/libonnxruntime.so.1" ] &&
    echo "$ORT_LIB_SHA256  $ORT_DIR/lib/libonnxruntime.so.1" | sha256sum -c --status -
}

if ! ort_lib_ok; then
  echo "[setup] ONNX Runtime $ORT_VERSION (npm onnxruntime-node)"
  ort_tmp="$(mktemp -d)"
  (cd "$ort_tmp" && npm pack --silent "onnxruntime-node@$ORT_VERSION" >/dev/null)
  tar -xzf "$ort_tmp/onnxruntime-node-$ORT_VERSION.tgz" -C "$ort_tmp" \
    package/bin/napi-v6/linux/x64/libonnxruntime.so.1
  if ! echo "$ORT_LIB_SHA256  $ort_tmp/package/bin/napi-v6/linux/x64/libonnxruntime.so.1" | sha256sum -c --status -; then
    echo "[setup] ONNX Runtime library checksum mismatch" >&2
    rm -rf "$ort_tmp"
    return 1
  fi
  mkdir -p "$ORT_DIR/lib"
  install -m 0755 "$ort_tmp/package/bin/napi-v6/linux/x64/libonnxruntime.so.1" "$ORT_DIR/lib/libonnxruntime.so.1.tmp"
  mv -f "$ORT_DIR/lib/libonnxruntime.so.1.tmp" "$ORT_DIR/lib/libonnxruntime.so.1"
  ln -sfn libonnxruntime.so.1 "$ORT_DIR/lib/libonnxruntime.so"
  echo "$ORT_VERSION" >"$ORT_DIR/VERSION"
  rm -rf "$ort_tmp"
fi
unset -f ort_lib_ok
