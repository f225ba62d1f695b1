#!/bin/sh
# Checks libsnipe.so's dynamic symbol table: exactly the four
# wrapper_diarization_* exports, OrtGetApiBase as the only import from ONNX
# Runtime, and ONNX Runtime needed by its soname.
set -eu
lib="$1"
want="wrapper_diarization_free
wrapper_diarization_free_string
wrapper_diarization_init
wrapper_diarization_process"
got="$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWiuVvBbDdRr]$/ { print $3 }' | sed 's/@.*//' | sort)"
if [ "$got" != "$want" ]; then
  echo "exports of $lib differ:"; echo "$got"; exit 1
fi
ort="$(nm -D --undefined-only "$lib" | awk '{ print $2 }' | sed 's/@.*//' | grep -E '^Ort' || true)"
if [ "$ort" != "OrtGetApiBase" ]; then
  echo "ONNX Runtime imports of $lib: $ort (want only OrtGetApiBase)"; exit 1
fi
readelf -d "$lib" | grep -q 'NEEDED.*\[libonnxruntime.so.1\]' || { echo "$lib does not need libonnxruntime.so.1"; exit 1; }
echo "ok: 4 exports, OrtGetApiBase the only ONNX Runtime import"
