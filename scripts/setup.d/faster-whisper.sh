# faster-whisper 1.2.1 over CTranslate2 4.9.3 in a private venv, every
# package hash-pinned: the benchmark's reference point and the interpreter of
# the experimental faster-whisper engine. Sourced by scripts/setup with
# VARNEL_DEPS set. The venv is built beside its final place and renamed in.
FASTER_WHISPER_DIR="$VARNEL_DEPS/faster-whisper"
FASTER_WHISPER_REQUIREMENTS="$(cat <<'REQ'
anyio==4.16.0 --hash=sha256:c66ae634e0b8228396b801741beb3294326d4b6102f7bba4041c0dfb58c29026
av==18.1.1 --hash=sha256:99c8f12ad952f86376b80e3d3dbb792d76036018d3e25233c34d5f225faf55e1
click==8.5.1 --hash=sha256:8bb5376d2006950386f8c6427613334a2acadc5f559cb80e638d00b4df957e37
ctranslate2==4.9.3 --hash=sha256:eae8f50baf95640083a21cb0c1223298bd10721069839ad8ec0318b96a789ac6
faster_whisper==1.2.1 --hash=sha256:79a66ad50688c0b794dd501dc340a736992a6342f7f95e5811be60b5224a26a7
filelock==4.6.1 --hash=sha256:0f1ee9110f1af1516e3261b747b6b0e37329f441130399837c305e1d1344a091
flatbuffers==26.12.11 --hash=sha256:d66fbef33012bcb895eed8254f91ced8c3d5ef4ed6019ae3fe96195edd53e6b3
fsspec==2026.9.0 --hash=sha256:8dd6e646e99ea382bd85f97a45e6b526a442d79423a7dc673f1e2756d05fcb5f
h11==0.16.0 --hash=sha256:63cf8bbe7522de3bf65932fda1d9c2772064ffb3dae62d55932da54b31cb6c86
hf_xet==1.8.2 --hash=sha256:37ca99065226ae1795d51108603d3b7822e2f95b6e643aa10a10ab59d0704802
httpcore2==2.18.1 --hash=sha256:7efa2a2bb6ee1c499859276252e65083b7ac434f9781a96c9a6d7178b9eec252
httpx2==2.18.1 --hash=sha256:72412b3d2491b60287ed0d261b197e3b1b884212a2054925cc486a8f3d878372
huggingface_hub==2.7.0 --hash=sha256:25ba03433b07d6283d9e2e44dec70dc81995018c2800d72653dcb2ec2a2f8ad6
idna==3.22 --hash=sha256:31a31af1332d71003834bba75d6ace36b5c68932a27e803d745d3fb0e78988e4
numpy==2.4.6 --hash=sha256:89cd468399cfd2504718f0ba50e410dca55a170b61a02ad92bb18c8a65186e93
onnxruntime==1.32.0 --hash=sha256:5a34fc4dfeb5a7b4a74c95dcba1e773d722abda720b474edf1b0c419dc6d163d
packaging==26.4 --hash=sha256:81383611a09c1bc0b08b76e0fd5829d7c6824c65b27a6aee339da133f4233ea2
protobuf==7.37.0 --hash=sha256:b711b8fea9ed92527a2239b1fc22b6f70a05ef1d58ff602d4698e35f10b271c7
pyyaml==6.0.5 --hash=sha256:de71486f7196b2a0300b1df9688baefd98f4795ef18d9b67d0b284a62bec6fae
tokenizers==0.23.3 --hash=sha256:376851d22bcf9d650a5c3090bb83e6cf9e895fbf0595369fa4cd43c1f69b5f87
tqdm==4.70.1 --hash=sha256:c293e525e6fef9c20e8728fd4612df02a0aa31bb5fe91ecd93e123b1b7bffa73
truststore==0.10.5 --hash=sha256:9aaaedaefaf06d8b206278cf8b5012bc897f485a874503501e12d776df78951c
typing_extensions==4.16.0 --hash=sha256:481caa481374e813c1b176ada14e97f1f67a4539ce9cfeb3f350d78d6370c2e8
REQ
)"
FASTER_WHISPER_STAMP="$(printf '%s\n' "$FASTER_WHISPER_REQUIREMENTS" | /usr/bin/sha256sum | cut -c1-64)"

faster_whisper_ok() {
  [ "$(cat "$FASTER_WHISPER_DIR/STAMP" 2>/dev/null)" = "$FASTER_WHISPER_STAMP" ] &&
    "$FASTER_WHISPER_DIR/venv/bin/python" -c 'import faster_whisper, ctranslate2' 2>/dev/null
}

if ! faster_whisper_ok; then
  echo "[setup] faster-whisper 1.2.1 (hash-pinned venv)"
  fw_new="$VARNEL_DEPS/.faster-whisper.new.$$"
  rm -rf "$fw_new"
  mkdir -p "$fw_new"
  printf '%s\n' "$FASTER_WHISPER_REQUIREMENTS" >"$fw_new/requirements.txt"
  if ! /usr/bin/python3 -m venv "$fw_new/venv" >/dev/null ||
     ! "$fw_new/venv/bin/python" -m pip install --quiet --disable-pip-version-check --no-cache-dir \
         --require-hashes --no-deps --only-binary :all: -r "$fw_new/requirements.txt" >"$fw_new/pip.log" 2>&1; then
    echo "[setup] faster-whisper: pinned install failed: $(tail -n 1 "$fw_new/pip.log" 2>/dev/null)" >&2
    rm -rf "$fw_new"
    return 1
  fi
  echo "$FASTER_WHISPER_STAMP" >"$fw_new/STAMP"
  rm -rf "$FASTER_WHISPER_DIR"
  mv "$fw_new" "$FASTER_WHISPER_DIR"
  unset fw_new
  faster_whisper_ok || { echo "[setup] faster-whisper: the venv does not import after installing" >&2; return 1; }
fi
unset -f faster_whisper_ok
