#!/usr/bin/python3
"""Converts a float16 CTranslate2 whisper model into a whisper.cpp model file.

    ct2_whisper_to_ggml.py --header HEADER.bin MODEL.bin OUT.bin [--q8_0]

HEADER is a weightless whisper.cpp model of the same variant (magic, hparams,
the 80 x 201 mel filterbank and the raw-byte vocabulary, nothing after it);
it is copied whole, checked against the weights, and the tensors follow it.
MODEL is CTranslate2's model.bin (binary version 6, WhisperSpec revision 3)
with float16 weights. Anything else is refused with one line on stderr and
exit status 1, and nothing is written. The output is written to a temporary
file beside OUT and renamed into place; the same inputs give the same bytes.

--q8_0 stores the matrices as q8_0 blocks (an f16 scale and 32 int8 values)
and the header's type field as 2007.
"""

import argparse
import os
import struct
import sys
import tempfile

import numpy as np

GGML_MAGIC = 0x67676D6C
CT2_BINARY_VERSION = 6
CT2_SPEC = "WhisperSpec"
CT2_SPEC_REVISION = 3
# CTranslate2's data type codes.
CT2_FLOAT32, CT2_INT8, CT2_INT16, CT2_INT32, CT2_FLOAT16, CT2_BFLOAT16 = range(6)
CT2_DTYPES = {
    CT2_FLOAT32: np.dtype("<f4"),
    CT2_INT8: np.dtype("i1"),
    CT2_INT16: np.dtype("<i2"),
    CT2_INT32: np.dtype("<i4"),
    CT2_FLOAT16: np.dtype("<f2"),
}
# ggml tensor types, and the header's type field.
GGML_F32, GGML_F16, GGML_Q8_0 = 0, 1, 8
FTYPE_F16, FTYPE_Q8_0 = 1, 2007  # q8_0: quantisation version 2 * 1000 + 7
QK8_0 = 32
HPARAM_NAMES = ("n_vocab", "n_audio_ctx", "n_audio_state", "n_audio_head", "n_audio_layer",
                "n_text_ctx", "n_text_state", "n_text_head", "n_text_layer", "n_mels", "ftype")


class Refused(Exception):
    pass


class Reader:
    def __init__(self, data, what):
        self.data = data
        self.pos = 0
        self.what = what

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise Refused(f"{self.what} is cut short at byte {self.pos}")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def unpack(self, fmt):
        return struct.unpack(fmt, self.take(struct.calcsize(fmt)))

    def string(self):
        (n,) = self.unpack("<H")
        raw = bytes(self.take(n))
        return raw.rstrip(b"\0").decode("utf-8", "replace")


def read_ct2(path):
    """Returns ({name: numpy array}, {alias: target}) of a CTranslate2 model."""
    with open(path, "rb") as f:
        data = memoryview(f.read())
    r = Reader(data, "model.bin")
    (version,) = r.unpack("<I")
    if version != CT2_BINARY_VERSION:
        raise Refused(f"model.bin binary version {version}, expected {CT2_BINARY_VERSION}")
    spec = r.string()
    (revision,) = r.unpack("<I")
    if spec != CT2_SPEC or revision != CT2_SPEC_REVISION:
        raise Refused(f"model.bin holds {spec} revision {revision}, expected {CT2_SPEC} revision {CT2_SPEC_REVISION}")
    (count,) = r.unpack("<I")
    variables = {}
    for _ in range(count):
        name = r.string()
        (rank,) = r.unpack("<B")
        shape = r.unpack(f"<{rank}I")
        (dtype,) = r.unpack("<B")
        (nbytes,) = r.unpack("<I")
        raw = r.take(nbytes)
        if dtype not in CT2_DTYPES:
            raise Refused(f"variable {name} has unsupported data type {dtype}")
        dt = CT2_DTYPES[dtype]
        expected = int(np.prod(shape, dtype=np.int64)) * dt.itemsize
        if expected != nbytes:
            raise Refused(f"variable {name}: {nbytes} bytes for shape {list(shape)}")
        variables[name] = np.frombuffer(raw, dtype=dt).reshape(shape)
    aliases = {}
    (n_alias,) = r.unpack("<I")
    for _ in range(n_alias):
        alias = r.string()
        aliases[alias] = r.string()
    if r.pos != len(data):
        raise Refused(f"model.bin has {len(data) - r.pos} stray bytes after its variables")
    return variables, aliases


def read_header(path):
    """Returns (header bytes, hparams dict) of a weightless whisper.cpp model."""
    with open(path, "rb") as f:
        data = f.read()
    r = Reader(memoryview(data), "header")
    (magic,) = r.unpack("<I")
    if magic != GGML_MAGIC:
        raise Refused(f"{path} is not a whisper.cpp model header (magic {magic:#x})")
    hp = dict(zip(HPARAM_NAMES, r.unpack("<11i")))
    n_mel, n_fft = r.unpack("<2i")
    if n_mel != hp["n_mels"] or n_fft <= 0:
        raise Refused(f"{path}: mel filterbank {n_mel} x {n_fft}")
    r.take(4 * n_mel * n_fft)
    (n_tokens,) = r.unpack("<i")
    for _ in range(n_tokens):
        (n,) = r.unpack("<I")
        r.take(n)
    if r.pos != len(data):
        raise Refused(f"{path} holds {len(data) - r.pos} bytes after its vocabulary: not a weightless header")
    return data, hp


def f16_to_f32(a):
    return np.asarray(a, dtype=np.float32)


def quantize_q8_0(values):
    """q8_0 blocks of a float matrix, row by row (rows are the last axis).

    Scale d = amax / 127 (stored as f16); values roundf(x * (1 / d)), with C's
    half-away-from-zero rounding, all in float32 as ggml computes them."""
    x = np.ascontiguousarray(values, dtype=np.float32).reshape(-1, QK8_0)
    amax = np.max(np.abs(x), axis=1)
    d = (amax / np.float32(127)).astype(np.float32)
    with np.errstate(divide="ignore"):
        inv = np.where(d != 0, np.float32(1) / d, np.float32(0)).astype(np.float32)
    scaled = (x * inv[:, None]).astype(np.float32)
    # float64 holds |scaled| + 0.5 exactly, so floor gives roundf's result.
    q = (np.sign(scaled) * np.floor(np.abs(scaled).astype(np.float64) + 0.5)).astype(np.int8)
    blocks = np.empty(x.shape[0], dtype=[("d", "<f2"), ("qs", "i1", (QK8_0,))])
    blocks["d"] = d.astype(np.float16)
    blocks["qs"] = q
    return blocks.tobytes()


class Converter:
    def __init__(self, variables, aliases, hp, q8_0):
        self.vars = variables
        self.aliases = aliases
        self.hp = hp
        self.q8_0 = q8_0
        self.used = set()
        self.tensors = []  # (name, numpy shape, ggml type, bytes)

    def var(self, name):
        if name not in self.vars:
            raise Refused(f"model.bin lacks the variable {name}")
        a = self.vars[name]
        self.used.add(name)
        if a.ndim >= 1 and a.dtype == np.int8:
            raise Refused(f"variable {name} is int8: only float16 models convert")
        if a.ndim >= 1 and a.dtype != np.float16:
            raise Refused(f"variable {name} is {a.dtype}, expected float16")
        return a

    def scalar(self, name, expected=None):
        if name not in self.vars:
            raise Refused(f"model.bin lacks the variable {name}")
        a = self.vars[name]
        self.used.add(name)
        if a.ndim != 0:
            raise Refused(f"variable {name} should be a scalar")
        value = int(a)
        if expected is not None and value != expected:
            raise Refused(f"variable {name} is {value}, expected {expected}")
        return value

    def shape(self, name, a, shape):
        if tuple(a.shape) != tuple(shape):
            raise Refused(f"variable {name} has shape {list(a.shape)}, the header wants {list(shape)}")

    def emit(self, name, a, kind):
        """kind: 'f32' (norms, biases, positions), 'f16' (convolutions), 'matrix'."""
        if kind == "f32":
            self.tensors.append((name, a.shape, GGML_F32, f16_to_f32(a).tobytes()))
        elif kind == "f16" or not self.q8_0:
            self.tensors.append((name, a.shape, GGML_F16, np.ascontiguousarray(a, dtype="<f2").tobytes()))
        else:
            if a.shape[-1] % QK8_0:
                raise Refused(f"{name}: rows of {a.shape[-1]} values do not split into q8_0 blocks")
            self.tensors.append((name, a.shape, GGML_Q8_0, quantize_q8_0(f16_to_f32(a))))

    def norm(self, src, dst):
        gamma = self.var(src + "/gamma")
        beta = self.var(src + "/beta")
        self.emit(dst + ".weight", gamma, "f32")
        self.emit(dst + ".bias", beta, "f32")

    def linear(self, src, dst, n_in, n_out, bias=True):
        w = self.var(src + "/weight")
        self.shape(src + "/weight", w, (n_out, n_in))
        self.emit(dst + ".weight", w, "matrix")
        if bias:
            b = self.var(src + "/bias")
            self.shape(src + "/bias", b, (n_out,))
            self.emit(dst + ".bias", b, "f32")

    def fused(self, src, dsts, n):
        """Splits a fused projection by rows; an entry without a bias is a key:
        its weight rows are kept, its bias must be zero and is dropped."""
        w = self.var(src + "/weight")
        b = self.var(src + "/bias")
        parts = len(dsts)
        self.shape(src + "/weight", w, (parts * n, n))
        self.shape(src + "/bias", b, (parts * n,))
        for i, (dst, has_bias) in enumerate(dsts):
            self.emit(dst + ".weight", w[i * n:(i + 1) * n], "matrix")
            part = b[i * n:(i + 1) * n]
            if has_bias:
                self.emit(dst + ".bias", part, "f32")
            elif np.any(f16_to_f32(part) != 0):
                raise Refused(f"{src}/bias: the key bias is not zero (whisper has none)")

    def attention_block(self, src, dst, n):
        self.norm(src + "/self_attention/layer_norm", dst + ".attn_ln")
        self.fused(src + "/self_attention/linear_0",
                   [(dst + ".attn.query", True), (dst + ".attn.key", False), (dst + ".attn.value", True)], n)
        self.linear(src + "/self_attention/linear_1", dst + ".attn.out", n, n)

    def mlp_block(self, src, dst, n):
        self.norm(src + "/ffn/layer_norm", dst + ".mlp_ln")
        w = self.vars.get(src + "/ffn/linear_0/weight")
        n_mlp = w.shape[0] if w is not None else 4 * n
        if n_mlp != 4 * n:
            raise Refused(f"{src}/ffn/linear_0/weight has {n_mlp} rows, expected {4 * n}")
        self.linear(src + "/ffn/linear_0", dst + ".mlp.0", n, n_mlp)
        self.linear(src + "/ffn/linear_1", dst + ".mlp.2", n_mlp, n)

    def conv(self, src, dst, n_in, n_out):
        w = self.var(src + "/weight")
        self.shape(src + "/weight", w, (n_out, n_in, 3))
        self.emit(dst + ".weight", w, "f16")
        b = self.var(src + "/bias")
        self.shape(src + "/bias", b, (n_out,))
        self.emit(dst + ".bias", b.reshape(n_out, 1), "f32")

    def run(self):
        hp = self.hp
        n_a, n_t = hp["n_audio_state"], hp["n_text_state"]
        # Encoder.
        self.scalar("encoder/num_heads", hp["n_audio_head"])
        self.conv("encoder/conv1", "encoder.conv1", hp["n_mels"], n_a)
        self.conv("encoder/conv2", "encoder.conv2", n_a, n_a)
        pos = self.var("encoder/position_encodings/encodings")
        self.shape("encoder/position_encodings/encodings", pos, (hp["n_audio_ctx"], n_a))
        self.emit("encoder.positional_embedding", pos, "f32")
        for i in range(hp["n_audio_layer"]):
            src, dst = f"encoder/layer_{i}", f"encoder.blocks.{i}"
            self.attention_block(src, dst, n_a)
            self.mlp_block(src, dst, n_a)
        if f"encoder/layer_{hp['n_audio_layer']}/ffn/linear_0/weight" in self.vars:
            raise Refused(f"model.bin has more than the header's {hp['n_audio_layer']} encoder layers")
        self.norm("encoder/layer_norm", "encoder.ln_post")
        # Decoder.
        self.scalar("decoder/num_heads", hp["n_text_head"])
        self.scalar("decoder/scale_embeddings", 0)
        self.scalar("decoder/alibi", 0)
        emb = self.var("decoder/embeddings/weight")
        self.shape("decoder/embeddings/weight", emb, (hp["n_vocab"], n_t))
        self.emit("decoder.token_embedding.weight", emb, "matrix")
        pos = self.var("decoder/position_encodings/encodings")
        self.shape("decoder/position_encodings/encodings", pos, (hp["n_text_ctx"], n_t))
        self.emit("decoder.positional_embedding", pos, "f32")
        for i in range(hp["n_text_layer"]):
            src, dst = f"decoder/layer_{i}", f"decoder.blocks.{i}"
            self.attention_block(src, dst, n_t)
            self.norm(src + "/attention/layer_norm", dst + ".cross_attn_ln")
            self.linear(src + "/attention/linear_0", dst + ".cross_attn.query", n_t, n_t)
            self.fused(src + "/attention/linear_1",
                       [(dst + ".cross_attn.key", False), (dst + ".cross_attn.value", True)], n_t)
            self.linear(src + "/attention/linear_2", dst + ".cross_attn.out", n_t, n_t)
            self.mlp_block(src, dst, n_t)
        if f"decoder/layer_{hp['n_text_layer']}/ffn/linear_0/weight" in self.vars:
            raise Refused(f"model.bin has more than the header's {hp['n_text_layer']} decoder layers")
        self.norm("decoder/layer_norm", "decoder.ln")
        # The output projection is tied to the token embedding in whisper.cpp.
        proj = "decoder/projection/weight"
        if proj in self.vars:
            if not np.array_equal(self.vars[proj], emb):
                raise Refused(f"{proj} differs from the token embedding")
            self.used.add(proj)
        elif self.aliases.get(proj) not in (None, "decoder/embeddings/weight"):
            raise Refused(f"{proj} is an alias of {self.aliases[proj]}, not of the token embedding")
        # Every remaining tensor variable would be silently lost.
        left = sorted(n for n, a in self.vars.items() if n not in self.used and a.ndim > 0)
        if left:
            raise Refused(f"model.bin holds variables this converter does not place: {', '.join(left[:5])}")
        return self.tensors


def tensor_record(name, shape, ggml_type, data):
    raw_name = name.encode()
    dims = list(reversed(shape))  # ggml's ne0 is numpy's last axis
    return struct.pack(f"<3i{len(dims)}i", len(dims), len(raw_name), ggml_type, *dims) + raw_name + data


def convert(header_path, model_path, out_path, q8_0):
    header, hp = read_header(header_path)
    variables, aliases = read_ct2(model_path)
    tensors = Converter(variables, aliases, hp, q8_0).run()
    header = bytearray(header)
    struct.pack_into("<i", header, 4 * (1 + HPARAM_NAMES.index("ftype")), FTYPE_Q8_0 if q8_0 else FTYPE_F16)
    out_dir = os.path.dirname(os.path.abspath(out_path))
    fd, tmp = tempfile.mkstemp(prefix=".ct2-ggml.", dir=out_dir)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(header)
            for t in tensors:
                f.write(tensor_record(*t))
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o644)
        os.replace(tmp, out_path)
    except BaseException:
        try:
            os.unlink(tmp)
        except FileNotFoundError:
            pass
        raise
    return len(tensors)


def main(argv):
    ap = argparse.ArgumentParser(description="CTranslate2 float16 whisper model to a whisper.cpp model file")
    ap.add_argument("--header", required=True, help="weightless whisper.cpp model of the same variant")
    ap.add_argument("--q8_0", action="store_true", help="store the matrices as q8_0")
    ap.add_argument("model", help="CTranslate2 model.bin")
    ap.add_argument("out", help="output model file")
    args = ap.parse_args(argv)
    try:
        n = convert(args.header, args.model, args.out, args.q8_0)
    except Refused as e:
        print(f"ct2_whisper_to_ggml: refused: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"ct2_whisper_to_ggml: {e.strerror}: {e.filename}", file=sys.stderr)
        return 1
    print(f"ct2_whisper_to_ggml: {args.out}: {n} tensors{' (q8_0)' if args.q8_0 else ''}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
