#!/usr/bin/python3
"""Canary models with known weights for libplover's tests, and one of about
180 M parameters for its benchmark.

  make_plover_models.py OUT           the test model in OUT: encoder.int8.onnx,
                                      decoder.int8.onnx, tokens.txt, texts.tsv
  make_plover_models.py --bench OUT   the benchmark model in OUT
  make_plover_models.py --tone K OUT.wav [SECONDS]
                                      a 16 kHz WAV of the tone of class K

The encoder turns each 128-band feature frame into a "frame class": 0 for
silence, 1 to 4 for the loudest of four band groups (32 bands each) when it
rises above a floor; it emits the class scores per frame. The decoder takes
the class that most non-silent frames have (0 when all are silent), the
target language and the punctuation piece of the prompt, and maps (class,
language, punctuation, previous token) to logits through a table, so the
greedy decode gives exactly the texts in TEXTS below (nothing for silence).
The tone of class K is a sine in the middle of group K's frequency range.
"""
import math
import os
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]
F32 = TensorProto.FLOAT
I64 = TensorProto.INT64

BANDS = 128
GROUPS = 4
CLASSES = GROUPS + 1
FLOOR = -10.0  # log-mel level a group's loudest band must pass
LANGUAGES = ["en", "de", "es", "fr"]
# The tone of each class: the middle of its group on the Slaney mel scale.
TONES_HZ = {1: 375.0, 2: 1150.0, 3: 2480.0, 4: 5390.0}

TEXTS = {
    "en": {1: "Hello world.", 2: "Good morning, everyone.", 3: "Thank you very much!", 4: "See you tomorrow?"},
    "de": {1: "Hallo Welt.", 2: "Guten Morgen, alle.", 3: "Vielen Dank!", 4: "Bis morgen?"},
    "es": {1: "Hola mundo.", 2: "Buenos días, a todos.", 3: "Muchas gracias!", 4: "Hasta mañana?"},
    "fr": {1: "Bonjour le monde.", 2: "Bonjour à tous.", 3: "Merci beaucoup!", 4: "À demain?"},
}
PUNCTUATION = ".,!?"
CONTROL = ["<unk>", "<pad>", "<|startoftranscript|>", "<|endoftext|>", "<|pnc|>", "<|nopnc|>"]


def pieces(text, pnc):
    """The pieces of a text: "▁word" per word, punctuation marks apart; without
    punctuation the words are lower-cased and the marks dropped."""
    out = []
    for word in text.split():
        core = word.rstrip(PUNCTUATION)
        marks = word[len(core):]
        out.append("\u2581" + (core if pnc else core.lower()))
        if pnc:
            out.extend(marks)
    return out


def expected(text, pnc):
    return " ".join(p[1:] if p.startswith("\u2581") else p for p in pieces(text, pnc)).replace(" .", ".") \
        .replace(" ,", ",").replace(" !", "!").replace(" ?", "?")


def vocabulary():
    vocab = list(CONTROL) + ["<|%s|>" % code for code in LANGUAGES]
    for code in LANGUAGES:
        for text in TEXTS[code].values():
            for pnc in (True, False):
                for p in pieces(text, pnc):
                    if p not in vocab:
                        vocab.append(p)
    return vocab


def save(path, nodes, inputs, outputs, inits):
    graph = helper.make_graph(nodes, os.path.basename(path), inputs, outputs, inits)
    m = helper.make_model(graph, opset_imports=OPSET)
    m.ir_version = 8
    onnx.checker.check_model(m, full_check=True)
    tmp = path + ".tmp"
    onnx.save(m, tmp)
    os.replace(tmp, path)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def class_scores(nodes, inits, features, frames_out):
    """(1, T, 128) features -> (1, T, 5) class scores: the floor, then each
    group's loudest band."""
    inits += [const("group_shape", np.array([1, -1, GROUPS, BANDS // GROUPS], dtype=np.int64)),
              const("floor", np.array([FLOOR], dtype=np.float32)),
              const("zero", np.array([0.0], dtype=np.float32)),
              const("band0_start", np.array([0], dtype=np.int64)),
              const("band0_end", np.array([1], dtype=np.int64)),
              const("band_axis", np.array([2], dtype=np.int64))]
    nodes += [helper.make_node("Reshape", [features, "group_shape"], ["grouped"]),
              helper.make_node("ReduceMax", ["grouped"], ["group_max"], axes=[3], keepdims=0),
              helper.make_node("Slice", [features, "band0_start", "band0_end", "band_axis"], ["band0"]),
              helper.make_node("Mul", ["band0", "zero"], ["band0_zero"]),
              helper.make_node("Add", ["band0_zero", "floor"], ["floor_column"]),
              helper.make_node("Concat", ["floor_column", "group_max"], [frames_out], axis=2)]


def encoder(path, hidden=0, layers=0, stride=1, seed=7):
    """The test encoder (stride 1, no hidden layers), or the benchmark one: every
    stride-th frame, the class scores followed by a deep int8 projection."""
    nodes, inits = [], []
    source = "features"
    if stride > 1:
        inits += [const("sub_start", np.array([0], dtype=np.int64)),
                  const("sub_end", np.array([2 ** 62], dtype=np.int64)),
                  const("sub_axis", np.array([1], dtype=np.int64)),
                  const("sub_step", np.array([stride], dtype=np.int64)),
                  const("len_stride", np.array([stride], dtype=np.int64)),
                  const("len_round", np.array([stride - 1], dtype=np.int64))]
        nodes += [helper.make_node("Slice", ["features", "sub_start", "sub_end", "sub_axis", "sub_step"], ["sub"]),
                  helper.make_node("Add", ["feature_lengths", "len_round"], ["len_up"]),
                  helper.make_node("Div", ["len_up", "len_stride"], ["encoder_lengths"])]
        source = "sub"
    else:
        nodes.append(helper.make_node("Identity", ["feature_lengths"], ["encoder_lengths"]))
    scores = "encoder_out" if hidden == 0 else "scores"
    class_scores(nodes, inits, source, scores)
    if hidden:
        rng = np.random.default_rng(seed)
        x, width = source, BANDS
        for i in range(layers + 1):
            out_width = hidden
            w = rng.integers(-127, 128, size=(width, out_width), dtype=np.int8)
            scale = np.float32(1.0 / (127.0 * math.sqrt(width)))
            inits += [const("w%d_q" % i, w), const("w%d_s" % i, np.array(scale, dtype=np.float32)),
                      const("w%d_z" % i, np.array(0, dtype=np.int8))]
            nodes += [helper.make_node("DequantizeLinear", ["w%d_q" % i, "w%d_s" % i, "w%d_z" % i], ["w%d" % i]),
                      helper.make_node("MatMul", [x, "w%d" % i], ["h%d_lin" % i]),
                      helper.make_node("Tanh", ["h%d_lin" % i], ["h%d" % i])]
            x, width = "h%d" % i, out_width
        nodes.append(helper.make_node("Concat", [scores, x], ["encoder_out"], axis=2))
    dim = CLASSES + hidden
    save(path, nodes,
         [helper.make_tensor_value_info("features", F32, [1, "T", BANDS]),
          helper.make_tensor_value_info("feature_lengths", I64, [1])],
         [helper.make_tensor_value_info("encoder_out", F32, [1, "Tenc", dim]),
          helper.make_tensor_value_info("encoder_lengths", I64, [1])],
         inits)
    return dim


def decoder(path, vocab, dim):
    v = len(vocab)
    index = {p: i for i, p in enumerate(vocab)}
    end = index["<|endoftext|>"]
    table = np.zeros((CLASSES, len(LANGUAGES), 2, v, v), dtype=np.float32)
    table[..., end] = 1.0  # every row ends unless a chain goes on
    for li, code in enumerate(LANGUAGES):
        for cls, text in TEXTS[code].items():
            for mode, pnc in enumerate((True, False)):
                chain = [index["<|pnc|>" if pnc else "<|nopnc|>"]] + [index[p] for p in pieces(text, pnc)]
                assert len(set(chain)) == len(chain), (code, text)
                for prev, nxt in zip(chain, chain[1:]):
                    table[cls, li, mode, prev, nxt] = 5.0
    language_of = np.zeros(v, dtype=np.int64)
    for li, code in enumerate(LANGUAGES):
        language_of[index["<|%s|>" % code]] = li
    mode_of = np.zeros(v, dtype=np.int64)
    mode_of[index["<|nopnc|>"]] = 1
    weights = np.array([1e-3] + [1.0] * GROUPS, dtype=np.float32)
    inits = [const("table", table.reshape(CLASSES * len(LANGUAGES) * 2, v, v)),
             const("language_of", language_of), const("mode_of", mode_of), const("class_weights", weights),
             const("s_start", np.array([0], dtype=np.int64)), const("s_end", np.array([CLASSES], dtype=np.int64)),
             const("s_axis", np.array([2], dtype=np.int64)),
             const("one_hot_depth", np.array(CLASSES, dtype=np.int64)),
             const("one_hot_values", np.array([0.0, 1.0], dtype=np.float32)),
             const("target_pos", np.array([2], dtype=np.int64)), const("mode_pos", np.array([3], dtype=np.int64)),
             const("n_languages", np.array([len(LANGUAGES)], dtype=np.int64)),
             const("n_modes", np.array([2], dtype=np.int64)), const("axis0", np.array([0], dtype=np.int64))]
    nodes = [
        helper.make_node("Slice", ["encoder_out", "s_start", "s_end", "s_axis"], ["scores"]),
        helper.make_node("ArgMax", ["scores"], ["frame_class"], axis=2, keepdims=0),
        helper.make_node("OneHot", ["frame_class", "one_hot_depth", "one_hot_values"], ["frame_hot"], axis=-1),
        helper.make_node("ReduceSum", ["frame_hot", "s_axis_1"], ["class_count"], keepdims=0),
        helper.make_node("Mul", ["class_count", "class_weights"], ["class_score"]),
        helper.make_node("ArgMax", ["class_score"], ["cls"], axis=1, keepdims=0),
        helper.make_node("Gather", ["tokens", "target_pos"], ["target_token"], axis=1),
        helper.make_node("Gather", ["tokens", "mode_pos"], ["mode_token"], axis=1),
        helper.make_node("Reshape", ["target_token", "n_modes_shape"], ["target_flat"]),
        helper.make_node("Reshape", ["mode_token", "n_modes_shape"], ["mode_flat"]),
        helper.make_node("Gather", ["language_of", "target_flat"], ["lang"], axis=0),
        helper.make_node("Gather", ["mode_of", "mode_flat"], ["mode"], axis=0),
        helper.make_node("Mul", ["cls", "n_languages"], ["row_a"]),
        helper.make_node("Add", ["row_a", "lang"], ["row_b"]),
        helper.make_node("Mul", ["row_b", "n_modes"], ["row_c"]),
        helper.make_node("Add", ["row_c", "mode"], ["row"]),
        helper.make_node("Gather", ["table", "row"], ["rows3"], axis=0),
        helper.make_node("Squeeze", ["rows3", "axis0"], ["rows"]),
        helper.make_node("Gather", ["rows", "tokens"], ["logits"], axis=0),
    ]
    inits += [const("s_axis_1", np.array([1], dtype=np.int64)),
              const("n_modes_shape", np.array([-1], dtype=np.int64))]
    save(path, nodes,
         [helper.make_tensor_value_info("tokens", I64, [1, "U"]),
          helper.make_tensor_value_info("encoder_out", F32, [1, "Tenc", dim])],
         [helper.make_tensor_value_info("logits", F32, [1, "U", v])],
         inits)


def write_tokens(path, vocab):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        for i, p in enumerate(vocab):
            f.write("%s %d\n" % (p, i))
    os.replace(tmp, path)


def write_texts(path):
    """language, class, punctuation (1/0), tone in Hz, expected text: the
    tests' table."""
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        for code in LANGUAGES:
            for cls, text in TEXTS[code].items():
                for pnc in (1, 0):
                    f.write("%s\t%d\t%d\t%g\t%s\n" % (code, cls, pnc, TONES_HZ[cls], expected(text, pnc == 1)))
    os.replace(tmp, path)


def tone(cls, path, seconds):
    n = int(round(16000 * seconds))
    t = np.arange(n) / 16000.0
    x = 0.5 * np.sin(2 * np.pi * TONES_HZ[cls] * t)
    ramp = min(160, n // 2)  # 10 ms fades keep the edges clean
    if ramp:
        x[:ramp] *= np.linspace(0, 1, ramp)
        x[-ramp:] *= np.linspace(1, 0, ramp)
    pcm = (np.clip(x, -1, 1) * 32767).astype("<i2").tobytes()
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 1, 16000, 32000, 2, 16) + b"data" + struct.pack("<I", len(pcm)) + pcm)
    os.replace(tmp, path)


def main(argv):
    if len(argv) >= 3 and argv[0] == "--tone":
        tone(int(argv[1]), argv[2], float(argv[3]) if len(argv) > 3 else 1.5)
        return 0
    bench = argv and argv[0] == "--bench"
    if bench:
        argv = argv[1:]
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    out = argv[0]
    os.makedirs(out, exist_ok=True)
    vocab = vocabulary()
    if bench:
        # 8-fold subsampling and 2048-wide layers: about 181 M parameters.
        dim = encoder(os.path.join(out, "encoder.int8.onnx"), hidden=2048, layers=43, stride=8)
    else:
        dim = encoder(os.path.join(out, "encoder.int8.onnx"))
    decoder(os.path.join(out, "decoder.int8.onnx"), vocab, dim)
    if bench:
        params = 0
        for name in ("encoder.int8.onnx", "decoder.int8.onnx"):
            for t in onnx.load(os.path.join(out, name)).graph.initializer:
                params += int(np.prod(t.dims)) if t.dims else 1
        print("parameters: %d" % params)
    write_tokens(os.path.join(out, "tokens.txt"), vocab)
    write_texts(os.path.join(out, "texts.tsv"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
