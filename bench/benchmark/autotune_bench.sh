#!/bin/bash
# One auto-tune iteration of whisper on the LibriVox clips through the real
# varnel-bench on the shipped model, against a plain `varnel-bench run` of the
# same set (the anchor: the search should add next to nothing around its one
# benchmark run). Progress shows on standard error as it goes.
#   Run: bench/benchmark/autotune_bench.sh [build dir]   (default: build)
# 2026-12-28, 13 cores by taskset on a machine shared with other work (load
# 12-13): run 87.4 s (WER 0.296, RTF 3.70); one auto-tune iteration 72.3 s,
# its drawn configuration dropped by the RTF cap (3.01). The search's own
# work (load, draw, canonical key, score) is below a millisecond of it
# (canon_bench); the difference is the drawn configuration's decode.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
root="$(mktemp -d "${TMPDIR:-/tmp}/varnel-autotune-bench.XXXXXX")"
home="$root/home"
trap 'rm -rf "$root"' EXIT
mkdir -p "$home" "$root/configs"
bash "$here/scripts/download_public_datasets.sh" --root "$root"
# The LibriVox clips alone, and the shipped search space.
find "$root/test/datasets" -mindepth 1 -maxdepth 1 ! -name librivox -exec rm -rf {} +
rm -rf "$root/test/testaudio-files"
cp "$here/configs/tuning_search_space.json" "$root/configs/"

timed() {  # label args...
  local label="$1"; shift
  local start end
  start="$(date +%s.%N)"
  (cd "$root" && HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    "$build/bin/varnel-bench" "$@" >"$root/$label.out") || true
  end="$(date +%s.%N)"
  python3 -c "print(f'$label wall {float($end) - float($start):.1f} s')"
}

timed run run --engine whisper --language en --json
timed autotune autotune --engine whisper --iterations 1 --language en
python3 - "$root" <<'PY'
import json, sys
root = sys.argv[1]
run = json.load(open(f"{root}/run.out"))
tune = json.load(open(f"{root}/autotune.out"))
print(f"run WER {run['aggregate']['wer']:.3f} RTF {run['aggregate']['rtf']:.2f}")
best = tune["best"]
if best:
    print(f"autotune best WER {best['aggregate']['wer']:.3f} RTF {best['aggregate']['rtf']:.2f} config {json.dumps(best['configuration'])}")
else:
    print(f"autotune: no run kept, skipped {tune['skipped']}")
PY
