#!/usr/bin/python3
"""Small speech models with known weights for libkestrel's decoder tests, and
models of realistic size for its benchmarks.

  kestrel_models.py OUT           the test model sets and vocabularies in OUT
  kestrel_models.py --bench OUT   the benchmark models in OUT
  kestrel_models.py --self-check  the numpy reference decoders over the same
                                  tables must give the texts the tests expect

Every test encoder ignores the audio (one exception passes its features
through): it emits a one-hot "frame class" per output frame index, taken from
a table. The joint graphs map (frame class, previous token) to logits through
a table as well, so the tokens follow by construction from RULES below; the
reference decoders here apply the decoding rules to those same tables.
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]
F32 = TensorProto.FLOAT
I64 = TensorProto.INT64
I32 = TensorProto.INT32

CLASSES = 8      # frame classes: one-hot width of the test encoders
TMAX = 1000      # encoder frames the tables cover (10 s at 10 ms)

# Transducer vocabulary (V = 8; blank is index 8).
TRANSDUCER_VOCAB = ["\u2581", "a", "b", "c", "d", "e", "f", "g"]
NEMOTRON_VOCAB = ["\u2581", "a", "b", "<en>", "<", "<x", "c", "d"]


def tok(vocab, s):
    return vocab.index(s)


# ---------------------------------------------------------------- RNNT rules
# rnnt_choice(frame class, previous token) -> list of winning tokens at value
# 2 (blank V otherwise at value 1); several winners tie.
def rnnt_choice(f, p):
    v = TRANSDUCER_VOCAB
    a, b, c, d, e, ff, sp = (tok(v, x) for x in ("a", "b", "c", "d", "e", "f", "\u2581"))
    if f == 1:
        return [] if p == a else [a]             # once, until another token came
    if f == 2:
        nxt = {b: c, c: d, d: e}                 # a chain of four: b c d (e never tried)
        return [nxt.get(p, b)]
    if f == 3:
        return [] if p == sp else [sp]
    if f == 4:
        return [] if p == e else [e, ff]         # a tie: the lower index (e) wins
    return []


# Frame classes of the RNNT encoder per output frame (the rest are 0).
RNNT_FRAMES = [1, 0, 3, 1, 1, 0, 2, 0, 3, 4, 4, 0, 1]

# ----------------------------------------------------------------- TDT rules
TDT_DURATIONS = 5


def tdt_choice(f, p):
    """(token or None for blank, duration index)."""
    v = TRANSDUCER_VOCAB
    if f == 0:
        return None, 0                           # blank with duration 0 still moves
    if f == 1:
        return tok(v, "a"), 3                    # skips two frames
    if f == 2:
        return tok(v, "b"), 0                    # five in a row, then the frame moves
    if f == 3:
        return tok(v, "c"), 1
    if f == 5:
        return tok(v, "d"), 1
    return None, 1


TDT_FRAMES = [3, 1, 5, 5, 0, 2, 0, 3, 5]
TDT_HIDDEN = (2, 6)  # state layers, state width

# ------------------------------------------------------------ Nemotron rules
STOP_CLASS = 7


def nem_choice(f, p):
    v = NEMOTRON_VOCAB
    en, a, lt, ltx, c, d, b = (tok(v, x) for x in ("<en>", "a", "<", "<x", "c", "d", "b"))
    if f == 1:                                   # "<en>" (silent) first, then "a"
        if p == en:
            return [a]
        return [] if p == a else [en]
    if f == 2:                                   # "<" then "<x", both written
        if p == lt:
            return [ltx]
        return [] if p == ltx else [lt]
    if f == 3:
        return [b]                               # ten per frame
    if f == 4:
        return [] if p == c else [c]
    if f == 5:
        return [] if p == d else [d]
    if f == 6:
        return [] if p == a else [a]
    return []


# Per window: the frame classes of its Tc = 2 output frames and its valid count.
NEM_WINDOWS = [([1, 0], 2), ([2, 4], 2), ([4, 4], 0), ([3, 0], 1), ([STOP_CLASS, 0], 1), ([4, 0], 1)]
NEM_WMAX = 64
NEM_META = {"window_size": 8, "chunk_shift": 4, "cache_last_channel_dim1": 2, "cache_last_channel_dim2": 3,
            "cache_last_channel_dim3": 16, "cache_last_time_dim1": 2, "cache_last_time_dim2": 4,
            "cache_last_time_dim3": 3, "pred_rnn_layers": 2, "pred_hidden": 6}
# Alternating windows of one valid frame each: "d", "a", "d", "a", ...
NEM_COUNT_WINDOWS = [([5 if w % 2 == 0 else 6, 0], 1) for w in range(NEM_WMAX)]

EXPECTED = {
    "rnnt": "a\u2581abcd\u2581ea",
    "rnnt_second_push": "\u2581abcd\u2581ea",
    "tdt": "cabbbbbcd",
    "nem": "a<<xcbbbbbbbbbb",
}


# ------------------------------------------------------------------- helpers
def const(name, value, dtype):
    return numpy_helper.from_array(np.array(value, dtype=dtype), name)


def vi(name, elem, shape):
    return helper.make_tensor_value_info(name, elem, shape)


def save(path, nodes, inputs, outputs, inits, metadata=None):
    used = {name for node in nodes for name in node.input}
    inits = [i for i in inits if i.name in used]  # the runtime warns about unused ones
    graph = helper.make_graph(nodes, os.path.basename(path), inputs, outputs, inits)
    m = helper.make_model(graph, opset_imports=OPSET)
    m.ir_version = 8
    if metadata:
        for k, v in metadata.items():
            entry = m.metadata_props.add()
            entry.key = k
            entry.value = str(v)
    onnx.checker.check_model(m)
    tmp = path + ".tmp"
    onnx.save(m, tmp)
    os.replace(tmp, path)


def frame_table(frames, width=CLASSES, tmax=TMAX):
    """[1, width, tmax]: one-hot frame classes, column t = class of frame t."""
    table = np.zeros((1, width, tmax), np.float32)
    for t in range(tmax):
        table[0, frames[t] if t < len(frames) else 0, t] = 1.0
    return table


def joint_table(choice, classes, prev, out_width, blank, extra=None):
    """[classes, prev * out_width]: logits of (frame class f, previous p)."""
    m = np.zeros((classes, prev, out_width), np.float32)
    for f in range(classes):
        for p in range(prev):
            m[f, p, blank] = 1.0
            for k in choice(f, p):
                m[f, p, k] = 2.0
            if extra:
                extra(m, f, p)
    return m.reshape(classes, prev * out_width)


def onehot_nodes(index, size, out):
    """out = one-hot [1, size] of an int index tensor of one element."""
    return [helper.make_node("Reshape", [index, "shape_1"], [out + "_i"]),
            helper.make_node("Gather", [out + "_eye", out + "_i"], [out])], \
        [const(out + "_eye", np.eye(size, dtype=np.float32), np.float32), const("shape_1", [1], np.int64)]


def logits_nodes(frame, frame_width, onehot, prev, out_width, table_name, out):
    """out = onehot [1, prev] x (frame[:classes] x table) as [1, out_width]."""
    return [
        helper.make_node("Slice", [frame, "zero_1", "classes_1", "one_1"], [out + "_fc"]),
        helper.make_node("Reshape", [out + "_fc", "shape_1c"], [out + "_f"]),
        helper.make_node("MatMul", [out + "_f", table_name], [out + "_fp"]),
        helper.make_node("Reshape", [out + "_fp", out + "_pshape"], [out + "_pk"]),
        helper.make_node("MatMul", [onehot, out + "_pk"], [out]),
    ], [const("zero_1", [0], np.int64), const("classes_1", [CLASSES], np.int64), const("one_1", [1], np.int64),
        const("shape_1c", [1, CLASSES], np.int64), const(out + "_pshape", [prev, out_width], np.int64)]


# ----------------------------------------------------------------- encoders
def rnnt_encoder(path, frames, width=CLASSES, dynamic_width=False, passthrough=False, extra_inputs=0):
    inputs = [vi("audio_signal", F32, [1, 64, "T"]), vi("length", I64, [1])]
    for i in range(extra_inputs):
        inputs.append(vi(f"extra_{i}", F32, [1]))
    if passthrough:
        save(path, [helper.make_node("Identity", ["audio_signal"], ["encoded"]),
                    helper.make_node("Identity", ["length"], ["encoded_len"])],
             inputs, [vi("encoded", F32, [1, 64, "T"]), vi("encoded_len", I64, [1])], [])
        return
    nodes = [helper.make_node("Shape", ["audio_signal"], ["shape"]),
             helper.make_node("Gather", ["shape", "two"], ["t1"]),
             helper.make_node("Slice", ["table", "zero", "t1", "two"], ["classes"]),
             helper.make_node("Identity", ["length"], ["encoded_len"])]
    inits = [const("table", frame_table(frames), np.float32), const("zero", [0], np.int64),
             const("two", [2], np.int64)]
    if width > CLASSES:
        nodes += [helper.make_node("Concat", ["one", "pad", "t1"], ["pad_shape"], axis=0),
                  helper.make_node("ConstantOfShape", ["pad_shape"], ["zeros"]),
                  helper.make_node("Concat", ["classes", "zeros"], ["encoded"], axis=1)]
        inits += [const("one", [1], np.int64), const("pad", [width - CLASSES], np.int64)]
    else:
        nodes[2].output[0] = "encoded"
    out_shape = [1, "D" if dynamic_width else width, "T"]
    save(path, nodes, inputs, [vi("encoded", F32, out_shape), vi("encoded_len", I64, [1])], inits)


def rnnt_decoder(path, hidden, short=None):
    """dec = one-hot of x (width H), h = h.1 + 1, c = c.1; `short` names an
    output that loses its last value."""
    nodes, inits = onehot_nodes("x", hidden, "dec_row")
    nodes += [helper.make_node("Reshape", ["dec_row", "dec_shape"], ["dec_full"]),
              helper.make_node("Add", ["h.1", "onef"], ["h_full"]),
              helper.make_node("Identity", ["c.1"], ["c_full"])]
    inits += [const("dec_shape", [1, hidden, 1], np.int64), const("onef", 1.0, np.float32),
              const("zero", [0], np.int64), const("minus_one", [-1], np.int64)]
    for name, axis in (("dec", 1), ("h", 2), ("c", 2)):
        if short == name:
            nodes.append(helper.make_node("Slice", [name + "_full", "zero", "minus_one", f"axis_{axis}"], [name]))
            inits.append(const(f"axis_{axis}", [axis], np.int64))
        else:
            nodes.append(helper.make_node("Identity", [name + "_full"], [name]))
    save(path, nodes,
         [vi("x", I64, [1, 1]), vi("h.1", F32, [1, 1, hidden]), vi("c.1", F32, [1, 1, hidden])],
         [vi("dec", F32, [1, "H", 1]), vi("h", F32, [1, 1, "H"]), vi("c", F32, [1, 1, "H"])], inits)


def rnnt_joint(path, hidden, vocab_size):
    out = vocab_size + 1
    table = joint_table(rnnt_choice, CLASSES, hidden, out, vocab_size)
    nodes, inits = logits_nodes("enc", None, "dec_row", hidden, out, "table", "logits")
    nodes = [helper.make_node("Reshape", ["dec", "dec_row_shape"], ["dec_row"])] + nodes
    nodes.append(helper.make_node("Identity", ["logits"], ["joint"]))
    inits += [const("table", table, np.float32), const("dec_row_shape", [1, hidden], np.int64)]
    save(path, nodes, [vi("enc", F32, [1, "D", 1]), vi("dec", F32, [1, hidden, 1])],
         [vi("joint", F32, [1, out])], inits)


def ctc_model(path, classes):
    """log_probs [1, T, C]: frame t's best class is t % C (class 0 blank)."""
    table = np.full((1, TMAX, classes), -5.0, np.float32)
    for t in range(TMAX):
        table[0, t, t % classes] = -0.1
    save(path, [helper.make_node("Shape", ["features"], ["shape"]),
                helper.make_node("Gather", ["shape", "two"], ["t1"]),
                helper.make_node("Slice", ["table", "zero", "t1", "one"], ["log_probs"])],
         [vi("features", F32, [1, 64, "T"]), vi("feature_lengths", I64, [1])],
         [vi("log_probs", F32, [1, "T", classes])],
         [const("table", table, np.float32), const("zero", [0], np.int64), const("one", [1], np.int64),
          const("two", [2], np.int64)])


# --------------------------------------------------------------------- TDT
def tdt_frontend(path, feat=80, two_dims=False):
    nodes = [helper.make_node("Shape", ["waveforms"], ["shape"]),
             helper.make_node("Gather", ["shape", "one"], ["n"]),
             helper.make_node("Div", ["n", "hop"], ["t1"]),
             helper.make_node("Identity", ["t1"], ["features_lens"])]
    inits = [const("one", [1], np.int64), const("hop", [160], np.int64)]
    if two_dims:
        nodes += [helper.make_node("Concat", ["feat", "t1"], ["fshape"], axis=0)]
        out = vi("features", F32, [feat, "T"])
    else:
        nodes += [helper.make_node("Concat", ["one", "feat", "t1"], ["fshape"], axis=0)]
        out = vi("features", F32, [1, feat, "T"])
    nodes += [helper.make_node("ConstantOfShape", ["fshape"], ["features"])]
    inits += [const("feat", [feat], np.int64)]
    save(path, nodes, [vi("waveforms", F32, [1, "N"]), vi("waveforms_lens", I64, [1])],
         [out, vi("features_lens", I64, [1])], inits)


def tdt_encoder(path, frames, feat=80, dynamic=False):
    save(path, [helper.make_node("Shape", ["audio_signal"], ["shape"]),
                helper.make_node("Gather", ["shape", "two"], ["t1"]),
                helper.make_node("Slice", ["table", "zero", "t1", "two"], ["outputs"]),
                helper.make_node("Identity", ["length"], ["encoded_lengths"])],
         [vi("audio_signal", F32, [1, "F" if dynamic else feat, "T"]), vi("length", I64, [1])],
         [vi("outputs", F32, [1, "D" if dynamic else CLASSES, "T"]), vi("encoded_lengths", I64, [1])],
         [const("table", frame_table(frames), np.float32), const("zero", [0], np.int64),
          const("two", [2], np.int64)])


def tdt_decoder_joint(path, vocab_size, durations=TDT_DURATIONS, dynamic=False, short_state=False):
    layers, hidden = TDT_HIDDEN
    prev = vocab_size + 1
    out = vocab_size + 1 + durations

    def extra(m, f, p):
        k, d = tdt_choice(f, p)
        m[f, p, :vocab_size + 1] = 0.0
        m[f, p, vocab_size if k is None else k] = 1.0
        if durations > 0:
            m[f, p, vocab_size + 1 + min(d, durations - 1)] = 1.0

    table = joint_table(lambda f, p: [], CLASSES, prev, out, vocab_size, extra)
    nodes, inits = onehot_nodes("targets", prev, "prev_row")
    n2, i2 = logits_nodes("encoder_outputs", None, "prev_row", prev, out, "table", "logits")
    nodes += n2
    inits += i2 + [const("table", table, np.float32), const("onef", 1.0, np.float32),
                   const("zero", [0], np.int64), const("minus_one", [-1], np.int64), const("axis2", [2], np.int64)]
    if dynamic:
        # The width comes from run-time data, so no shape inference fixes it.
        nodes += [helper.make_node("Cast", ["target_length"], ["tl64"], to=I64),
                  helper.make_node("Mul", ["tl64", "zero"], ["tl0"]),
                  helper.make_node("Add", ["tl0", "width"], ["end"]),
                  helper.make_node("Slice", ["logits", "zero", "end", "one_1"], ["outputs"])]
        inits += [const("width", [out], np.int64)]
    else:
        nodes += [helper.make_node("Identity", ["logits"], ["outputs"])]
    nodes += [helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
              helper.make_node("Add", ["input_states_1", "onef"], ["s1"]),
              helper.make_node("Identity", ["input_states_2"], ["output_states_2"])]
    if short_state:
        nodes.append(helper.make_node("Slice", ["s1", "zero", "minus_one", "axis2"], ["output_states_1"]))
    else:
        nodes.append(helper.make_node("Identity", ["s1"], ["output_states_1"]))
    state_shape = ["L", 1, "H"] if dynamic else [layers, 1, hidden]
    save(path, nodes,
         [vi("encoder_outputs", F32, [1, "D", 1]), vi("targets", I32, [1, 1]), vi("target_length", I32, [1]),
          vi("input_states_1", F32, state_shape), vi("input_states_2", F32, state_shape)],
         [vi("outputs", F32, [1, "J"] if dynamic else [1, out]), vi("prednet_lengths", I32, [1]),
          vi("output_states_1", F32, state_shape), vi("output_states_2", F32, state_shape)], inits)


# ---------------------------------------------------------------- Nemotron
def nem_encoder(path, windows, metadata, table_windows=NEM_WMAX, inputs=6, short_time_cache=False):
    tc = 2
    out_table = np.zeros((table_windows, 1, CLASSES, tc), np.float32)
    lens = np.zeros((NEM_WMAX,), np.int64)
    for w in range(NEM_WMAX):
        classes, valid = windows[w] if w < len(windows) else ([0, 0], 0)
        if w < table_windows:
            for t, f in enumerate(classes):
                out_table[w, 0, f, t] = 1.0
        lens[w] = valid
    names = ["audio_signal", "length", "cache_last_channel", "cache_last_time", "cache_last_channel_len",
             "prompt_index"][:inputs]
    shapes = {"audio_signal": (F32, [1, 128, "W"]), "length": (I64, [1]),
              "cache_last_channel": (F32, [1, "c1", "c2", "c3"]), "cache_last_time": (F32, [1, "t1", "t2", "t3"]),
              "cache_last_channel_len": (I64, [1]), "prompt_index": (I64, [1])}
    nodes = [
        # The window index comes from the channel cache, the valid count's
        # index from the time cache: both move on only when carried.
        helper.make_node("Reshape", ["cache_last_channel", "minus_one"], ["ch_flat"]),
        helper.make_node("Gather", ["ch_flat", "zero"], ["ch0"]),
        helper.make_node("Cast", ["ch0"], ["w_index"], to=I64),
        helper.make_node("Gather", ["table", "w_index"], ["picked"]),
        helper.make_node("Reshape", ["picked", "out_shape"], ["outputs"]),
        helper.make_node("Reshape", ["cache_last_time", "minus_one"], ["t_flat"]),
        helper.make_node("Gather", ["t_flat", "zero"], ["t0"]),
        helper.make_node("Cast", ["t0"], ["l_index"], to=I64),
        helper.make_node("Gather", ["lens", "l_index"], ["encoded_lengths"]),
        helper.make_node("Add", ["cache_last_channel", "onef"], ["cache_last_channel_next"]),
        helper.make_node("Add", ["cache_last_time", "onef"], ["time_next"]),
    ]
    inits = [const("table", out_table, np.float32), const("lens", lens, np.int64),
             const("minus_one", [-1], np.int64), const("zero", [0], np.int64),
             const("out_shape", [1, CLASSES, tc], np.int64), const("onef", 1.0, np.float32),
             const("one", [1], np.int64)]
    if short_time_cache:
        nodes.append(helper.make_node("Slice", ["time_next", "zero", "minus_one", "three"], ["cache_last_time_next"]))
        inits.append(const("three", [3], np.int64))
    else:
        nodes.append(helper.make_node("Identity", ["time_next"], ["cache_last_time_next"]))
    if inputs >= 5:
        nodes.append(helper.make_node("Add", ["cache_last_channel_len", "one"], ["cache_last_channel_next_len"]))
    else:
        nodes.append(helper.make_node("Identity", ["one"], ["cache_last_channel_next_len"]))
    save(path, nodes, [vi(n, *shapes[n]) for n in names],
         [vi("outputs", F32, [1, CLASSES, tc]), vi("encoded_lengths", I64, [1]),
          vi("cache_last_channel_next", F32, [1, "c1", "c2", "c3"]),
          vi("cache_last_time_next", F32, [1, "t1", "t2", "t3"]), vi("cache_last_channel_next_len", I64, [1])],
         inits, metadata)


def nem_decoder(path, vocab_size, outputs=4, graph_hidden=6):
    prev = vocab_size + 1
    nodes, inits = onehot_nodes("y", prev, "g_row")
    nodes += [helper.make_node("Reshape", ["g_row", "g_shape"], ["g"]),
              helper.make_node("Identity", ["y_lens"], ["g_lens"]),
              helper.make_node("Add", ["state_h", "onef"], ["h_plus"]),
              helper.make_node("Slice", ["h_plus", "zero", "hidden", "axis2"], ["state_h_next"]),
              helper.make_node("Slice", ["state_c", "zero", "hidden", "axis2"], ["state_c_next"])]
    inits += [const("g_shape", [1, prev, 1], np.int64), const("onef", 1.0, np.float32),
              const("zero", [0], np.int64), const("hidden", [graph_hidden], np.int64),
              const("axis2", [2], np.int64)]
    outs = [vi("g", F32, [1, prev, 1]), vi("g_lens", I32, [1]), vi("state_h_next", F32, ["L", 1, "H"]),
            vi("state_c_next", F32, ["L", 1, "H"])][:outputs]
    save(path, nodes,
         [vi("y", I32, [1, 1]), vi("y_lens", I32, [1]), vi("state_h", F32, ["L", 1, "H"]),
          vi("state_c", F32, ["L", 1, "H"])], outs, inits)


def nem_joiner(path, vocab_size):
    prev = vocab_size + 1
    out = vocab_size + 1
    table = joint_table(nem_choice, CLASSES, prev, out, vocab_size)
    nodes, inits = logits_nodes("encoder_outputs", None, "g_row", prev, out, "table", "logits")
    nodes = [helper.make_node("Reshape", ["decoder_outputs", "g_row_shape"], ["g_row"])] + nodes
    # A frame of the stop class gives an empty output: end = (V + 1) * (1 - stop).
    nodes += [helper.make_node("Reshape", ["encoder_outputs", "minus_one"], ["e_flat"]),
              helper.make_node("Gather", ["e_flat", "stop"], ["stop_v"]),
              helper.make_node("Sub", ["onef", "stop_v"], ["keep"]),
              helper.make_node("Mul", ["keep", "outf"], ["end_f"]),
              helper.make_node("Cast", ["end_f"], ["end"], to=I64),
              helper.make_node("Reshape", ["logits", "minus_one"], ["flat"]),
              helper.make_node("Slice", ["flat", "zero_1", "end", "zero_1"], ["outputs"])]
    inits += [const("table", table, np.float32), const("g_row_shape", [1, prev], np.int64),
              const("minus_one", [-1], np.int64), const("stop", [STOP_CLASS], np.int64),
              const("onef", 1.0, np.float32), const("outf", float(out), np.float32)]
    save(path, nodes, [vi("encoder_outputs", F32, [1, "D", 1]), vi("decoder_outputs", F32, [1, prev, 1])],
         [vi("outputs", F32, ["K"])], inits)


# -------------------------------------------------------------- the sets
def write_vocab(path, tokens, extra=""):
    with open(path, "w", encoding="utf-8") as f:
        f.write("[" + ", ".join(json.dumps(t) for t in tokens) + "]" + extra)


def write_tests(out):
    os.makedirs(out, exist_ok=True)
    j = lambda name: os.path.join(out, name)
    V = len(TRANSDUCER_VOCAB)
    write_vocab(j("transducer_vocab.json"), TRANSDUCER_VOCAB)
    write_vocab(j("nemotron_vocab.json"), NEMOTRON_VOCAB)
    write_vocab(j("ctc_vocab.json"), ["<blk>", "a", "b", "c", "\u2581"])
    hidden = 16

    # RNNT (FP32 encoder only), its variants, and the shared decoder and joint.
    rnnt_encoder(j("rnnt_encoder.onnx"), RNNT_FRAMES)
    rnnt_decoder(j("rnnt_decoder.onnx"), hidden)
    rnnt_joint(j("rnnt_joint.onnx"), hidden, V)
    rnnt_encoder(j("rnnt1024_encoder.onnx"), RNNT_FRAMES, width=1024, dynamic_width=True)
    rnnt_encoder(j("rnntpass_encoder.onnx"), RNNT_FRAMES, passthrough=True)
    rnnt_encoder(j("rnnt5_encoder.onnx"), RNNT_FRAMES, extra_inputs=3)
    for name in ("dec", "h", "c"):
        rnnt_decoder(j(f"rnnt_short_{name}_decoder.onnx"), hidden, short=name)

    ctc_model(j("ctc.onnx"), 5)

    tdt_frontend(j("tdt_frontend.onnx"))
    tdt_frontend(j("tdt2d_frontend.onnx"), two_dims=True)
    tdt_encoder(j("tdt_encoder.onnx"), TDT_FRAMES)
    tdt_encoder(j("tdtdyn_encoder.onnx"), TDT_FRAMES, dynamic=True)
    tdt_decoder_joint(j("tdt_decoder_joint.onnx"), V)
    tdt_decoder_joint(j("tdtdyn_decoder_joint.onnx"), V, dynamic=True)
    tdt_decoder_joint(j("tdtnodur_decoder_joint.onnx"), V, durations=0)
    tdt_decoder_joint(j("tdtshort_decoder_joint.onnx"), V, short_state=True)

    NV = len(NEMOTRON_VOCAB)
    nem_encoder(j("nem_encoder.onnx"), NEM_WINDOWS, NEM_META)
    nem_encoder(j("nemfail3_encoder.onnx"), NEM_WINDOWS, NEM_META, table_windows=2)
    nem_encoder(j("nemcount_encoder.onnx"), NEM_COUNT_WINDOWS, dict(NEM_META, window_size=8, chunk_shift=3))
    nem_encoder(j("nemnometa_encoder.onnx"), NEM_WINDOWS, None)
    nem_encoder(j("nembadmeta_encoder.onnx"), NEM_WINDOWS,
                dict(NEM_META, window_size="0", chunk_shift="-3", cache_last_channel_dim1="abc"))
    # Dimensions no real encoder has: one past any int, one past the bound of
    # a single value, and a time cache whose product passes the bound.
    nem_encoder(j("nemhugemeta_encoder.onnx"), NEM_WINDOWS,
                dict(NEM_META, cache_last_channel_dim1="99999999999", cache_last_channel_dim2="2000000",
                     cache_last_time_dim1="1048576", cache_last_time_dim2="1048576", cache_last_time_dim3="1048576"))
    nem_encoder(j("nemshortstate_encoder.onnx"), NEM_WINDOWS, dict(NEM_META, pred_hidden=7))
    nem_encoder(j("nemshortcache_encoder.onnx"), NEM_WINDOWS, NEM_META, short_time_cache=True)
    nem_decoder(j("nem_decoder.onnx"), NV)
    nem_decoder(j("nemdec3_decoder.onnx"), NV, outputs=3)
    nem_decoder(j("nemwide_decoder.onnx"), NV, graph_hidden=640)
    nem_joiner(j("nem_joint.onnx"), NV)


# -------------------------------------------------------- reference decoders
def ref_rnnt(frames, count, start=None, max_symbols=3):
    """Greedy RNNT over the first `count` encoder frames (joint table applied
    in numpy); returns (text, last token)."""
    V = len(TRANSDUCER_VOCAB)
    hidden = 16
    table = joint_table(rnnt_choice, CLASSES, hidden, V + 1, V).reshape(CLASSES, hidden, V + 1)
    enc = frame_table(frames)[0]
    token = V if start is None else start
    text = ""
    for t in range(count):
        f = int(np.argmax(enc[:, t]))
        for _ in range(max_symbols):
            k = int(np.argmax(table[f, token]))  # numpy's argmax keeps the first of equal values
            if k >= V:
                break
            text += TRANSDUCER_VOCAB[k]
            token = k
    return text, token


def ref_tdt(frames, count):
    V = len(TRANSDUCER_VOCAB)
    out = V + 1 + TDT_DURATIONS
    m = np.zeros((CLASSES, V + 1, out), np.float32)
    for f in range(CLASSES):
        for p in range(V + 1):
            k, d = tdt_choice(f, p)
            m[f, p, V if k is None else k] = 1.0
            m[f, p, V + 1 + min(d, TDT_DURATIONS - 1)] = 1.0
    enc = frame_table(frames)[0]
    token, t, run, text = V, 0, 0, ""
    while t < count:
        f = int(np.argmax(enc[:, t]))
        logits = m[f, token]
        k = int(np.argmax(logits[:V + 1]))
        d = int(np.argmax(logits[V + 1:]))
        if k < V:
            text += TRANSDUCER_VOCAB[k]
            token = k
            run += 1
        if d > 0:
            t, run = t + d, 0
        elif k >= V or run >= 5:
            t, run = t + 1, 0
    return text


def ref_nem(windows, samples, window, shift):
    V = len(NEMOTRON_VOCAB)
    table = joint_table(nem_choice, CLASSES, V + 1, V + 1, V).reshape(CLASSES, V + 1, V + 1)
    F = samples // 160 + 1
    frames = []
    for w, start in enumerate(range(0, F, shift)):
        classes, valid = windows[w] if w < len(windows) else ([0, 0], 0)
        frames += classes[:valid]
    token, text = V, ""
    for f in frames:
        if f == STOP_CLASS:
            return text
        for _ in range(10):
            k = int(np.argmax(table[f, token]))
            if k >= V:
                break
            token = k
            s = NEMOTRON_VOCAB[k]
            if not (len(s.encode()) >= 2 and s.startswith("<") and s.endswith(">")):
                text += s
    return text


def self_check():
    first, last = ref_rnnt(RNNT_FRAMES, 98)
    second, _ = ref_rnnt(RNNT_FRAMES, 98, start=last)
    checks = [
        ("rnnt", first, EXPECTED["rnnt"]),
        ("rnnt_second_push", second, EXPECTED["rnnt_second_push"]),
        ("tdt", ref_tdt(TDT_FRAMES, 100), EXPECTED["tdt"]),
        ("nem", ref_nem(NEM_WINDOWS, 16000, 8, 4), EXPECTED["nem"]),
        ("nem_count", ref_nem(NEM_COUNT_WINDOWS, 160 * 20, 8, 3), "dadadad"),
    ]
    bad = [(n, got, want) for n, got, want in checks if got != want]
    for n, got, want in bad:
        print(f"{n}: reference gives {got!r}, expected {want!r}", file=sys.stderr)
    return 1 if bad else 0


# ------------------------------------------------------------- benchmarks
def dense(x, w, b, name, nodes, inits, act=True):
    inits += [numpy_helper.from_array(w, name + "_w"), numpy_helper.from_array(b, name + "_b")]
    nodes += [helper.make_node("MatMul", [x, name + "_w"], [name + "_m"]),
              helper.make_node("Add", [name + "_m", name + "_b"], [name + "_a" if act else name])]
    if act:
        nodes.append(helper.make_node("Relu", [name + "_a"], [name]))
    return name


def write_bench(out):
    """An RNNT set at width 768 (six dense layers over 4x-subsampled frames),
    prediction width 320 and 256 tokens, and a cache-aware set at the default
    window, caches and width 1024."""
    os.makedirs(out, exist_ok=True)
    j = lambda name: os.path.join(out, name)
    rng = np.random.default_rng(7)
    D, H, V, layers = 768, 320, 256, 6
    write_vocab(j("bench_vocab.json"), [f"t{i}" for i in range(V)])

    def w(*shape):
        return (rng.standard_normal(shape) / np.sqrt(shape[0])).astype(np.float32)

    nodes, inits = [], []
    # [1, 64, T] -> [1, T/4, 256] by stacking four frames, then dense layers.
    nodes += [helper.make_node("Transpose", ["audio_signal"], ["tf"], perm=[0, 2, 1]),
              helper.make_node("Shape", ["tf"], ["s"]),
              helper.make_node("Gather", ["s", "one"], ["t1"]),
              helper.make_node("Div", ["t1", "four"], ["q"]),
              helper.make_node("Mul", ["q", "four"], ["t4"]),
              helper.make_node("Slice", ["tf", "zero", "t4", "one"], ["tcut"]),
              helper.make_node("Concat", ["one", "q", "c256"], ["stack_shape"], axis=0),
              helper.make_node("Reshape", ["tcut", "stack_shape"], ["x0"])]
    inits += [const("one", [1], np.int64), const("four", [4], np.int64), const("zero", [0], np.int64),
              const("c256", [256], np.int64)]
    x = dense("x0", w(256, D), np.zeros(D, np.float32), "in", nodes, inits)
    for i in range(layers):
        x = dense(x, w(D, D), np.zeros(D, np.float32), f"l{i}", nodes, inits)
    nodes += [helper.make_node("Transpose", [x], ["encoded"], perm=[0, 2, 1]),
              helper.make_node("Div", ["length", "four"], ["encoded_len"])]
    save(j("bench_rnnt_encoder.onnx"), nodes, [vi("audio_signal", F32, [1, 64, "T"]), vi("length", I64, [1])],
         [vi("encoded", F32, [1, D, "T4"]), vi("encoded_len", I64, [1])], inits)

    nodes, inits = [], []
    inits += [numpy_helper.from_array(w(V + 1, H), "emb"), const("shape_1", [1], np.int64),
              const("dec_shape", [1, H, 1], np.int64), const("row", [1, H], np.int64)]
    nodes += [helper.make_node("Reshape", ["x", "shape_1"], ["xi"]),
              helper.make_node("Gather", ["emb", "xi"], ["e"]),
              helper.make_node("Reshape", ["h.1", "row"], ["hr"])]
    hh = dense("hr", w(H, H), np.zeros(H, np.float32), "rec", nodes, inits, act=False)
    nodes += [helper.make_node("Add", ["e", hh], ["pre"]), helper.make_node("Tanh", ["pre"], ["hn"]),
              helper.make_node("Reshape", ["hn", "dec_shape"], ["dec"]),
              helper.make_node("Reshape", ["hn", "hshape"], ["h"]),
              helper.make_node("Identity", ["c.1"], ["c"])]
    inits += [const("hshape", [1, 1, H], np.int64)]
    save(j("bench_rnnt_decoder.onnx"), nodes,
         [vi("x", I64, [1, 1]), vi("h.1", F32, [1, 1, H]), vi("c.1", F32, [1, 1, H])],
         [vi("dec", F32, [1, H, 1]), vi("h", F32, [1, 1, H]), vi("c", F32, [1, 1, H])], inits)

    nodes, inits = [], []
    inits += [const("erow", [1, D], np.int64), const("drow", [1, H], np.int64)]
    nodes += [helper.make_node("Reshape", ["enc", "erow"], ["er"]),
              helper.make_node("Reshape", ["dec", "drow"], ["dr"])]
    a = dense("er", w(D, 512), np.zeros(512, np.float32), "je", nodes, inits, act=False)
    b = dense("dr", w(H, 512), np.zeros(512, np.float32), "jd", nodes, inits, act=False)
    nodes += [helper.make_node("Add", [a, b], ["js"]), helper.make_node("Tanh", ["js"], ["jt"])]
    bias = np.zeros(V + 1, np.float32)
    bias[V] = 2.0  # mostly blank, as a trained model is
    dense("jt", w(512, V + 1), bias, "joint", nodes, inits, act=False)
    save(j("bench_rnnt_joint.onnx"), nodes, [vi("enc", F32, [1, D, 1]), vi("dec", F32, [1, H, 1])],
         [vi("joint", F32, [1, V + 1])], inits)

    # Cache-aware: [1, 128, 121] -> 14 frames of 1024 per window.
    E = 1024
    nodes, inits = [], []
    nodes += [helper.make_node("Transpose", ["audio_signal"], ["af"], perm=[0, 2, 1]),
              helper.make_node("Slice", ["af", "zero", "c112", "one"], ["acut"]),
              helper.make_node("Reshape", ["acut", "stack"], ["x0"])]
    inits += [const("zero", [0], np.int64), const("one", [1], np.int64), const("c112", [112], np.int64),
              const("stack", [1, 14, 1024], np.int64)]
    x = "x0"
    for i in range(4):
        x = dense(x, w(E, E), np.zeros(E, np.float32), f"n{i}", nodes, inits)
    nodes += [helper.make_node("Transpose", [x], ["outputs"], perm=[0, 2, 1]),
              helper.make_node("Identity", ["c14"], ["encoded_lengths"]),
              helper.make_node("Identity", ["cache_last_channel"], ["cache_last_channel_next"]),
              helper.make_node("Identity", ["cache_last_time"], ["cache_last_time_next"]),
              helper.make_node("Add", ["cache_last_channel_len", "one"], ["cache_last_channel_next_len"])]
    inits += [const("c14", [14], np.int64)]
    save(j("bench_nem_encoder.onnx"), nodes,
         [vi("audio_signal", F32, [1, 128, 121]), vi("length", I64, [1]),
          vi("cache_last_channel", F32, [1, 24, 56, 1024]), vi("cache_last_time", F32, [1, 24, 1024, 8]),
          vi("cache_last_channel_len", I64, [1]), vi("prompt_index", I64, [1])],
         [vi("outputs", F32, [1, E, 14]), vi("encoded_lengths", I64, [1]),
          vi("cache_last_channel_next", F32, [1, 24, 56, 1024]), vi("cache_last_time_next", F32, [1, 24, 1024, 8]),
          vi("cache_last_channel_next_len", I64, [1])], inits)

    Hn, L = 640, 2
    nodes, inits = [], []
    inits += [numpy_helper.from_array(w(V + 1, Hn), "emb"), const("shape_1", [1], np.int64),
              const("gshape", [1, Hn, 1], np.int64)]
    nodes += [helper.make_node("Reshape", ["targets", "shape_1"], ["ti"]),
              helper.make_node("Gather", ["emb", "ti"], ["e"]),
              helper.make_node("Tanh", ["e"], ["g1"]),
              helper.make_node("Reshape", ["g1", "gshape"], ["decoder_output"]),
              helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
              helper.make_node("Identity", ["input_states_1"], ["output_states_1"]),
              helper.make_node("Identity", ["input_states_2"], ["output_states_2"])]
    save(j("bench_nem_decoder.onnx"), nodes,
         [vi("targets", I32, [1, 1]), vi("target_length", I32, [1]), vi("input_states_1", F32, [L, 1, Hn]),
          vi("input_states_2", F32, [L, 1, Hn])],
         [vi("decoder_output", F32, [1, Hn, 1]), vi("prednet_lengths", I32, [1]),
          vi("output_states_1", F32, [L, 1, Hn]), vi("output_states_2", F32, [L, 1, Hn])], inits)

    nodes, inits = [], []
    inits += [const("erow", [1, E], np.int64), const("drow", [1, Hn], np.int64)]
    nodes += [helper.make_node("Reshape", ["encoder_outputs", "erow"], ["er"]),
              helper.make_node("Reshape", ["decoder_outputs", "drow"], ["dr"])]
    a = dense("er", w(E, 640), np.zeros(640, np.float32), "je", nodes, inits, act=False)
    b = dense("dr", w(Hn, 640), np.zeros(640, np.float32), "jd", nodes, inits, act=False)
    nodes += [helper.make_node("Add", [a, b], ["js"]), helper.make_node("Tanh", ["js"], ["jt"])]
    dense("jt", w(640, V + 1), bias, "outputs", nodes, inits, act=False)
    save(j("bench_nem_joint.onnx"), nodes,
         [vi("encoder_outputs", F32, [1, E, 1]), vi("decoder_outputs", F32, [1, Hn, 1])],
         [vi("outputs", F32, [1, V + 1])], inits)


def main():
    args = sys.argv[1:]
    if args == ["--self-check"]:
        return self_check()
    if len(args) == 2 and args[0] == "--bench":
        write_bench(args[1])
        return 0
    if len(args) == 1:
        write_tests(args[0])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
