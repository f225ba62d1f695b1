#!/bin/bash
# Benchmark runs through the real varnel-bench on the shipped models: pooled
# WER, mean RTF and wall time per minute of audio of whisper and
# realtimeWhisper on the LibriVox clips and on each espeak-ng folder. The
# runner's progress shows on standard error as it goes.
#   Run: bench/benchmark/varnel_bench_runs.sh [build dir]   (default: build)
# The anchor, the file-transcription service's whole-file WER of the same
# LibriVox clips, is benchmark_speech_tests' and meetings_speech_tests' log.
# 2026-12-27, 13 cores by taskset on a machine shared with other work (load
# 17-32), pooled WER / mean RTF / wall s per audio minute:
#   whisper          librivox 0.296/2.49/142  clean 1.19/5.01/233  noisy 1.71/1.94/125  fast 1.29/6.92/392
#   realtimeWhisper  librivox 0.141/0.72/45   clean 1.05/1.28/66   noisy 1.66/1.18/70   fast 1.00/1.77/105
#   anchor: whole-file WER of the LibriVox clips through the file transcription 0.113 (8/71)
# (espeak-ng's Russian is not intelligible to whisper: the folders' WER is above 1 from insertions.)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
root="$(mktemp -d "${TMPDIR:-/tmp}/varnel-bench-runs.XXXXXX")"
home="$root/home"
trap 'rm -rf "$root"' EXIT
mkdir -p "$home"
bash "$here/scripts/download_public_datasets.sh" --root "$root"

run() {  # engine label args...
  local engine="$1" label="$2"; shift 2
  local seconds start end
  seconds="$(python3 - "$root" "$@" <<'PY'
import glob, subprocess, sys
root, args = sys.argv[1], sys.argv[2:]
if "--category" not in args:
    files = glob.glob(f"{root}/test/datasets/librivox/*.wav")
else:
    folder = args[args.index("--category") + 1]
    files = glob.glob(f"{root}/test/datasets/{folder}/*.wav")
    if folder == "clean":  # the frozen tier's clean fixture
        files.append(f"{root}/test/testaudio-files/test_sound_ru_longform.wav")
print(sum(float(subprocess.check_output(["soxi", "-D", f]).decode()) for f in files))
PY
)"
  start="$(date +%s.%N)"
  (cd "$root" && HOME="$home" "$build/bin/varnel-bench" run --engine "$engine" "$@" --json > "$root/out.json") || true
  end="$(date +%s.%N)"
  python3 - "$root/out.json" "$engine" "$label" "$seconds" "$start" "$end" <<'PY'
import json, sys
out, engine, label, seconds, start, end = sys.argv[1:]
a = json.load(open(out))["aggregate"]
wall = float(end) - float(start)
print(f"RESULT {engine:16} {label:12} WER={a['wer']:.4f} RTF={a['rtf']:.3f} "
      f"wall/audio-min={wall / (float(seconds) / 60):.1f}s audio={float(seconds):.1f}s", flush=True)
PY
}

for engine in whisper realtimeWhisper; do
  run "$engine" librivox --tier public_sanity
  for folder in clean noisy fast_speech; do run "$engine" "$folder" --tier frozen --category "$folder"; done
done
