#!/bin/bash
# Builds the benchmark datasets under <root>/test/ (git-ignored) from
# installed Debian packages only (pocketsphinx-testdata, espeak-ng, sox):
#   test/datasets/librivox/   five LibriVox recordings, tier public_sanity
#   test/datasets/cards/      short espeak-ng commands, tier smoke
#   test/datasets/clean/, noisy/, fast_speech/   espeak-ng sentences as
#                             convention pairs (noise mixed in; -s 260)
#   test/testaudio-files/     the four legacy fixtures
# Usage: scripts/download_public_datasets.sh [--root DIR] (default: the
# project root). Everything it writes is rebuilt on every run.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --root) root="$2"; shift 2 ;;
    *) echo "usage: $0 [--root DIR]" >&2; exit 2 ;;
  esac
done

librivox=/usr/share/pocketsphinx/test/data/librivox
for tool in espeak-ng sox python3; do
  command -v "$tool" >/dev/null || { echo "нет $tool (scripts/setup ставит его)" >&2; exit 1; }
done
[[ -f "$librivox/transcription" ]] || { echo "нет pocketsphinx-testdata ($librivox)" >&2; exit 1; }

test_dir="$root/test"
work="$(mktemp -d "${TMPDIR:-/tmp}/varnel-datasets.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/datasets"/{librivox,cards,clean,noisy,fast_speech} "$work/testaudio-files"

# 16 kHz mono 16-bit WAV of espeak-ng speech: say VOICE TEXT OUT [ESPEAK ARGS...]
say() {
  local voice="$1" text="$2" out="$3"; shift 3
  espeak-ng -v "$voice" "$@" -w "$work/raw.wav" "$text"
  sox "$work/raw.wav" -r 16000 -c 1 -b 16 "$out"
}

# LibriVox: the recordings and their transcription without the sentence marks.
python3 - "$librivox" "$work/datasets/librivox" <<'PY'
import json, re, shutil, sys
src, dst = sys.argv[1], sys.argv[2]
files = []
for line in open(f"{src}/transcription", encoding="utf-8"):
    m = re.match(r"\s*<s>(.*)</s>\s*\((.+)\)\s*$", line)
    if not m:
        continue
    text, name = m.group(1).strip(), m.group(2).strip()
    shutil.copyfile(f"{src}/{name}.wav", f"{dst}/{name}.wav")
    with open(f"{dst}/{name}.txt", "w", encoding="utf-8") as f:
        f.write(text + "\n")
    files.append({"audio": f"{name}.wav", "lang": "en", "category": "clean", "tier": "public_sanity"})
with open(f"{dst}/manifest.json", "w", encoding="utf-8") as f:
    json.dump({"files": files}, f, ensure_ascii=False, indent=2)
PY

# Cards: espeak-ng commands with their terms.
entries=()
while IFS=$'\t' read -r name voice text terms; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  say "$voice" "$text" "$work/datasets/cards/$name.wav"
  printf '%s\n' "$text" > "$work/datasets/cards/$name.txt"
  entries+=("$name"$'\t'"$voice"$'\t'"$terms")
done < "$here/datasets/cards.tsv"
printf '%s\n' "${entries[@]}" | python3 -c '
import json, sys
files = []
for line in sys.stdin:
    name, voice, terms = line.rstrip("\n").split("\t")
    files.append({"audio": name + ".wav", "lang": voice.split("-")[0], "category": "clean", "tier": "smoke",
                  "entities": [t for t in terms.split(",") if t]})
json.dump({"files": files}, open(sys.argv[1], "w", encoding="utf-8"), ensure_ascii=False, indent=2)
' "$work/datasets/cards/manifest.json"

# Convention folders: the same sentences clean, with noise, and fast.
while IFS=$'\t' read -r name voice text; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  say "$voice" "$text" "$work/datasets/clean/$name.wav"
  duration="$(soxi -D "$work/datasets/clean/$name.wav")"
  sox -n -r 16000 -c 1 -b 16 "$work/noise.wav" synth "$duration" pinknoise vol 0.08
  sox -m "$work/datasets/clean/$name.wav" "$work/noise.wav" -b 16 "$work/datasets/noisy/$name.wav"
  say "$voice" "$text" "$work/datasets/fast_speech/$name.wav" -s 260
  for folder in clean noisy fast_speech; do printf '%s\n' "$text" > "$work/datasets/$folder/$name.txt"; done
done < "$here/datasets/phrases.tsv"

# The legacy fixtures.
fixtures="$work/testaudio-files"
ru="Добрый день. Сегодня мы проверим распознавание речи на 3 коротких фразах."
en="Good afternoon. Today we check speech recognition on three short phrases."
say ru "$ru" "$fixtures/test_sound_ru.wav"; printf '%s\n' "$ru" > "$fixtures/test_sound_ru.txt"
say en-us "$en" "$fixtures/test_sound_en.wav"; printf '%s\n' "$en" > "$fixtures/test_sound_en.txt"
long="$(grep -v '^#' "$here/datasets/phrases.tsv" | awk -F'\t' '$2 == "ru" { printf "%s ", $3 }')"
say ru "$long" "$fixtures/test_sound_ru_longform.wav"; printf '%s\n' "$long" > "$fixtures/test_sound_ru_longform.txt"
# No speech at all: a reference without words, which the loader passes over.
sox -n -r 16000 -c 1 -b 16 "$fixtures/test_sound_nonspeech.wav" synth 3 brownnoise vol 0.05
: > "$fixtures/test_sound_nonspeech.txt"

rm -f "$work/raw.wav" "$work/noise.wav"
mkdir -p "$test_dir"
rm -rf "$test_dir/datasets" "$test_dir/testaudio-files"
mv "$work/datasets" "$work/testaudio-files" "$test_dir/"
echo "datasets: $test_dir" >&2
