#!/bin/sh
# Checks libmerlin.so: exactly the nine wrapper_mlx_* exports, NEEDED
# libmlx.so through RUNPATH $ORIGIN/mlx/lib, and the staged libmlx's own run
# path to its BLAS and LAPACK folder resolving beside it.
set -eu
lib="$1"
dir="$(dirname "$lib")"
want="wrapper_mlx_decode_greedy
wrapper_mlx_free
wrapper_mlx_free_stream
wrapper_mlx_free_text
wrapper_mlx_init
wrapper_mlx_init_stream
wrapper_mlx_push_audio
wrapper_mlx_reset
wrapper_mlx_reset_stream"
got="$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWiuVvDdBbRr]$/ { print $3 }' | sed 's/@.*//' | sort)"
if [ "$got" != "$want" ]; then
  echo "exports of $lib differ:"; printf '%s\n' "$got"; exit 1
fi
readelf -d "$lib" | grep -q 'NEEDED.*\[libmlx.so\]' || { echo "$lib does not need libmlx.so"; exit 1; }
readelf -d "$lib" | grep -q 'RUNPATH.*\[\$ORIGIN/mlx/lib\]' || { echo "$lib lacks RUNPATH \$ORIGIN/mlx/lib"; exit 1; }
missing="$(ldd "$lib" | grep 'not found' || true)"
[ -z "$missing" ] || { echo "unresolved libraries of $lib: $missing"; exit 1; }
ldd "$lib" | grep -q "$dir/mlx/lib/libmlx.so" || { echo "libmlx.so not taken from $dir/mlx/lib"; exit 1; }
ldd "$lib" | grep -q "$dir/mlx/lib/../../mlx_cpu.libs/libblas" || { echo "BLAS not taken from $dir/mlx_cpu.libs"; exit 1; }
echo "ok: 9 exports, libmlx.so from \$ORIGIN/mlx/lib, its BLAS from mlx_cpu.libs"
