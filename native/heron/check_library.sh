#!/bin/sh
# Checks libheron.so's exports and dynamic section.
set -eu
lib="$1"
exports="$(nm -D --defined-only "$lib" | awk '$2 == "T" { print $3 }' | sort)"
n="$(printf '%s\n' "$exports" | grep -c '^wrapper_')"
if [ "$n" -ne 31 ]; then echo "expected 31 wrapper_* exports, found $n" >&2; exit 1; fi
# ggml_backend_sched_graph_compute: libheron's own, ahead of ggml's for
# whisper.cpp (the abort flag checked inside each graph).
other="$(printf '%s\n' "$exports" | grep -v '^wrapper_' | grep -v '^_init$\|^_fini$\|^ggml_backend_sched_graph_compute$' || true)"
if [ -n "$other" ]; then echo "unexpected exports: $other" >&2; exit 1; fi
dyn="$(readelf -d "$lib")"
printf '%s\n' "$dyn" | grep -q 'NEEDED.*\[libwhisper-1ab89ae8.so.1.8.5\]' || { echo "no NEEDED libwhisper" >&2; exit 1; }
printf '%s\n' "$dyn" | grep -q 'RUNPATH.*\[\$ORIGIN\]' || { echo "no RUNPATH \$ORIGIN" >&2; exit 1; }
if printf '%s\n' "$dyn" | grep -q 'NEEDED.*ggml'; then echo "libheron links ggml directly" >&2; exit 1; fi
printf '%s\n' "$exports" | grep -q '^ggml_backend_sched_graph_compute$' || { echo "no ggml_backend_sched_graph_compute" >&2; exit 1; }
echo "libheron: 31 exports and the graph compute, NEEDED libwhisper, RUNPATH \$ORIGIN"
