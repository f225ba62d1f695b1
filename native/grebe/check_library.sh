#!/bin/sh
# Checks libgrebe.so's exports and dynamic section.
set -eu
lib="$1"
exports="$(nm -D --defined-only "$lib" | awk '$2 == "T" { print $3 }' | sort)"
want="wrapper_llm_count_tokens
wrapper_llm_free
wrapper_llm_free_text
wrapper_llm_generate
wrapper_llm_generate_abortable
wrapper_llm_init"
got="$(printf '%s\n' "$exports" | grep -v '^_init$\|^_fini$' || true)"
if [ "$got" != "$want" ]; then echo "expected exactly the six wrapper_llm_* exports, found: $got" >&2; exit 1; fi
dyn="$(readelf -d "$lib")"
printf '%s\n' "$dyn" | grep -q 'NEEDED.*\[libllama.v0.9.0.so\]' || { echo "no NEEDED libllama" >&2; exit 1; }
printf '%s\n' "$dyn" | grep -q 'RUNPATH.*\[\$ORIGIN\]' || { echo "no RUNPATH \$ORIGIN" >&2; exit 1; }
if printf '%s\n' "$dyn" | grep -q 'NEEDED.*whisper'; then echo "libgrebe links whisper.cpp" >&2; exit 1; fi
dir="$(dirname "$lib")"
for f in libllama.v0.9.0.so libggml.v0.9.0.so libggml-base.so libggml-cpu-x64.so; do
  [ -f "$dir/$f" ] || { echo "$f is not staged beside libgrebe" >&2; exit 1; }
done
echo "libgrebe: 5 exports, NEEDED libllama, RUNPATH \$ORIGIN, stack staged"
