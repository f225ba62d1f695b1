#!/bin/sh
# Checks libkestrel.so's dynamic symbol table: exactly the 16 wrapper_stt_*
# exports, and OrtGetApiBase as the only import from ONNX Runtime.
set -eu
lib="$1"
want="wrapper_stt_decode_beam
wrapper_stt_decode_greedy
wrapper_stt_decode_greedy_with_stream
wrapper_stt_free
wrapper_stt_free_stream
wrapper_stt_free_text
wrapper_stt_get_custom_mel_stats_active
wrapper_stt_init
wrapper_stt_init_stream
wrapper_stt_push_audio
wrapper_stt_reset
wrapper_stt_reset_mel_stats
wrapper_stt_reset_stream
wrapper_stt_set_mel_stats
wrapper_stt_vad
wrapper_stt_vad_init"
got="$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWiu]$/ { print $3 }' | sed 's/@.*//' | sort)"
if [ "$got" != "$want" ]; then
  echo "exports of $lib differ:"; printf '%s\n' "$got" | diff -u - "$(printf '%s\n' "$want" > "${TMPDIR:-/tmp}/kestrel-want.$$"; echo "${TMPDIR:-/tmp}/kestrel-want.$$")" || true
  rm -f "${TMPDIR:-/tmp}/kestrel-want.$$"
  exit 1
fi
ort="$(nm -D --undefined-only "$lib" | awk '{ print $2 }' | sed 's/@.*//' | grep -E '^Ort' || true)"
if [ "$ort" != "OrtGetApiBase" ]; then
  echo "ONNX Runtime imports of $lib: $ort (want only OrtGetApiBase)"; exit 1
fi
readelf -d "$lib" | grep -q 'NEEDED.*\[libonnxruntime.so.1\]' || { echo "$lib does not need libonnxruntime.so.1"; exit 1; }
echo "ok: 16 exports, OrtGetApiBase the only ONNX Runtime import"
