# MLX for the MLX speech engine (libmerlin): the prebuilt libmlx.so (C++
# interface, CPU back end) with its BLAS/LAPACK libraries and the headers and
# CMake files of the same release, as the mlx-cpu wheel lays them out. Only
# the C++ library is used; the Python package in the wheel is not. The wheel
# is hash-pinned (pip checks it while it downloads, and the cached file is
# checked again before use) and kept under .deps/downloads/, so a rerun needs
# no network. It is unpacked next to its final place and renamed in.
# Sourced by scripts/setup with VARNEL_DEPS set.
# shellcheck source=../lib/pip-fetch.sh
source "$VARNEL_ROOT/scripts/lib/pip-fetch.sh"

MLX_VERSION="0.32.4"
MLX_WHEEL="mlx_cpu-0.32.4-py3-none-manylinux_2_35_x86_64.whl"
MLX_WHEEL_SHA256="0e0a24fa2ce8b6b94d2e6a90604e8813aa8e29fcb918bb2aa01cfb6d133d8cee"
MLX_DIR="$VARNEL_DEPS/mlx"

mlx_ok() {
  [ -f "$MLX_DIR/mlx/lib/libmlx.so" ] && [ -f "$MLX_DIR/mlx/include/mlx/mlx.h" ] &&
    [ -d "$MLX_DIR/mlx_cpu.libs" ] && [ "$(cat "$MLX_DIR/STAMP" 2>/dev/null)" = "$MLX_WHEEL_SHA256" ]
}

if ! mlx_ok; then
  echo "[setup] mlx-cpu $MLX_VERSION (libmlx.so and headers, hash-pinned wheel)"
  if [ -e "$VARNEL_DOWNLOADS/$MLX_WHEEL" ] && ! varnel_sha256_ok "$VARNEL_DOWNLOADS/$MLX_WHEEL" "$MLX_WHEEL_SHA256"; then
    echo "[setup] refused: $VARNEL_DOWNLOADS/$MLX_WHEEL does not match its pinned SHA-256 $MLX_WHEEL_SHA256 (delete it to fetch it again)" >&2
    unset -f mlx_ok
    return 1
  fi
  mlx_tmp="$(mktemp -d)"
  mlx_new="$VARNEL_DEPS/.mlx.new.$$"
  rm -rf "$mlx_new"
  if ! varnel_helper_venv "$mlx_tmp/venv" ||
     ! varnel_pip_fetch "$MLX_WHEEL" "$MLX_WHEEL_SHA256" "$mlx_tmp/venv/bin/python" \
         "mlx-cpu==$MLX_VERSION" --only-binary :all: --platform manylinux_2_35_x86_64 --python-version 3.11; then
    rm -rf "$mlx_tmp"
    unset -f mlx_ok
    return 1
  fi
  # The wheel is a zip: unpacked as it stands (nothing installed, nothing run).
  if ! "$VARNEL_PY" -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
         "$VARNEL_DOWNLOADS/$MLX_WHEEL" "$mlx_new" 2>"$mlx_tmp/unzip.log"; then
    echo "[setup] mlx-cpu: unpacking failed: $(tail -n 1 "$mlx_tmp/unzip.log")" >&2
    rm -rf "$mlx_tmp" "$mlx_new"
    unset -f mlx_ok
    return 1
  fi
  rm -rf "$mlx_tmp"
  # zipfile keeps no permission bits: the shared libraries must be readable
  # and executable, as an installer would leave them.
  find "$mlx_new" -name '*.so*' -type f -exec chmod 0755 {} +
  echo "$MLX_WHEEL_SHA256" >"$mlx_new/STAMP"
  rm -rf "$MLX_DIR"
  mv "$mlx_new" "$MLX_DIR"
fi
if ! mlx_ok; then
  echo "[setup] libmlx.so or the MLX headers missing after unpacking mlx-cpu" >&2
  unset -f mlx_ok
  return 1
fi
unset -f mlx_ok
