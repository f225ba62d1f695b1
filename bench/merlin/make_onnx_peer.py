#!/usr/bin/python3
"""An ONNX transducer set for libkestrel with the encoder cost of
merlin_bench's MLX model: per 4x-subsampled frame, 16 layers of seven
768 x 768 products (the attention projections and the two pointwise
convolutions) and two feed-forward blocks of 768 -> 3072 -> 768, i.e. the same
multiply-adds per frame; the prediction and joint networks as in libkestrel's
own benchmark set (H 320, V 256).

  make_onnx_peer.py OUT
"""
import importlib.util
import os
import sys

import numpy as np
from onnx import helper, numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "kestrel_models", os.path.join(HERE, "..", "..", "tests", "native", "kestrel", "models", "kestrel_models.py"))
km = importlib.util.module_from_spec(spec)
spec.loader.exec_module(km)


def main(out):
    os.makedirs(out, exist_ok=True)
    j = lambda name: os.path.join(out, name)
    rng = np.random.default_rng(11)
    D, H, V, F, layers = 768, 320, 256, 3072, 16
    km.write_vocab(j("peer_vocab.json"), [f"t{i}" for i in range(V)])

    def w(*shape):
        return (rng.standard_normal(shape) / np.sqrt(shape[0])).astype(np.float32)

    zeros = lambda n: np.zeros(n, np.float32)
    nodes, inits = [], []
    nodes += [helper.make_node("Transpose", ["audio_signal"], ["tf"], perm=[0, 2, 1]),
              helper.make_node("Shape", ["tf"], ["s"]),
              helper.make_node("Gather", ["s", "one"], ["t1"]),
              helper.make_node("Div", ["t1", "four"], ["q"]),
              helper.make_node("Mul", ["q", "four"], ["t4"]),
              helper.make_node("Slice", ["tf", "zero", "t4", "one"], ["tcut"]),
              helper.make_node("Concat", ["one", "q", "c256"], ["stack_shape"], axis=0),
              helper.make_node("Reshape", ["tcut", "stack_shape"], ["x0"])]
    inits += [km.const("one", [1], np.int64), km.const("four", [4], np.int64), km.const("zero", [0], np.int64),
              km.const("c256", [256], np.int64)]
    x = km.dense("x0", w(256, D), zeros(D), "in", nodes, inits)
    for i in range(layers):
        for k in range(7):
            x = km.dense(x, w(D, D), zeros(D), f"l{i}_p{k}", nodes, inits)
        for k in range(2):
            h = km.dense(x, w(D, F), zeros(F), f"l{i}_f{k}a", nodes, inits)
            x = km.dense(h, w(F, D), zeros(D), f"l{i}_f{k}b", nodes, inits)
    nodes += [helper.make_node("Transpose", [x], ["encoded"], perm=[0, 2, 1]),
              helper.make_node("Div", ["length", "four"], ["encoded_len"])]
    km.save(j("peer_rnnt_encoder.onnx"), nodes,
            [km.vi("audio_signal", km.F32, [1, 64, "T"]), km.vi("length", km.I64, [1])],
            [km.vi("encoded", km.F32, [1, D, "T4"]), km.vi("encoded_len", km.I64, [1])], inits)

    nodes, inits = [], []
    inits += [numpy_helper.from_array(w(V + 1, H), "emb"), km.const("shape_1", [1], np.int64),
              km.const("dec_shape", [1, H, 1], np.int64), km.const("row", [1, H], np.int64),
              km.const("hshape", [1, 1, H], np.int64)]
    nodes += [helper.make_node("Reshape", ["x", "shape_1"], ["xi"]),
              helper.make_node("Gather", ["emb", "xi"], ["e"]),
              helper.make_node("Reshape", ["h.1", "row"], ["hr"])]
    hh = km.dense("hr", w(H, H), zeros(H), "rec", nodes, inits, act=False)
    nodes += [helper.make_node("Add", ["e", hh], ["pre"]), helper.make_node("Tanh", ["pre"], ["hn"]),
              helper.make_node("Reshape", ["hn", "dec_shape"], ["dec"]),
              helper.make_node("Reshape", ["hn", "hshape"], ["h"]),
              helper.make_node("Identity", ["c.1"], ["c"])]
    km.save(j("peer_rnnt_decoder.onnx"), nodes,
            [km.vi("x", km.I64, [1, 1]), km.vi("h.1", km.F32, [1, 1, H]), km.vi("c.1", km.F32, [1, 1, H])],
            [km.vi("dec", km.F32, [1, H, 1]), km.vi("h", km.F32, [1, 1, H]), km.vi("c", km.F32, [1, 1, H])], inits)

    nodes, inits = [], []
    inits += [km.const("erow", [1, D], np.int64), km.const("drow", [1, H], np.int64)]
    nodes += [helper.make_node("Reshape", ["enc", "erow"], ["er"]),
              helper.make_node("Reshape", ["dec", "drow"], ["dr"])]
    a = km.dense("er", w(D, 512), zeros(512), "je", nodes, inits, act=False)
    b = km.dense("dr", w(H, 512), zeros(512), "jd", nodes, inits, act=False)
    nodes += [helper.make_node("Add", [a, b], ["js"]), helper.make_node("Tanh", ["js"], ["jt"])]
    bias = zeros(V + 1)
    bias[V] = 2.0
    km.dense("jt", w(512, V + 1), bias, "joint", nodes, inits, act=False)
    km.save(j("peer_rnnt_joint.onnx"), nodes, [km.vi("enc", km.F32, [1, D, 1]), km.vi("dec", km.F32, [1, H, 1])],
            [km.vi("joint", km.F32, [1, V + 1])], inits)
    print("ONNX peer set written to", out)


if __name__ == "__main__":
    main(sys.argv[1])
