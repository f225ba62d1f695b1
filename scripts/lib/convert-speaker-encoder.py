#!/usr/bin/python3
"""Converts the speaker encoder's legacy torch pickle (3 LSTM layers of 256
over 40 mel bands, linear 256, ReLU, L2 norm) to an ONNX graph, without torch.

  convert-speaker-encoder.py pretrained.pt embedding.onnx [--self-check] [--reference FILE]

The graph: input "mels" [batch, frames, 40] (power mel frames, 10 ms apart),
output "embedding" [batch, 256], L2-normalised. --self-check runs the ONNX
weights (gate order i, o, f, c) through a numpy LSTM of ONNX's semantics and
compares it with a numpy LSTM over the pickle's own weights (i, f, g, o).
--reference writes a fixed input and the numpy reference's embedding: 160 x
40 float32 mels, then 256 float32 values, little-endian.
"""
import argparse
import collections
import io
import pickle
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

LEGACY_MAGIC = 0x1950A86A20F9469CFC6C
HIDDEN = 256
MELS = 40
LAYERS = 3
DTYPES = {"FloatStorage": np.float32, "DoubleStorage": np.float64, "LongStorage": np.int64,
          "IntStorage": np.int32, "HalfStorage": np.float16}


class _Storage:
    def __init__(self, dtype, key, numel):
        self.dtype, self.key, self.numel = dtype, key, numel
        self.data = None


class _StorageType:
    def __init__(self, name):
        self.name = name


def _rebuild_tensor(storage, offset, size, stride, *unused):
    return ("tensor", storage, offset, tuple(size), tuple(stride))


class _LegacyUnpickler(pickle.Unpickler):
    """Only what a state dict of float tensors needs; anything else is refused."""

    def __init__(self, f, storages):
        super().__init__(f)
        self.storages = storages

    def find_class(self, module, name):
        if module == "collections" and name == "OrderedDict":
            return collections.OrderedDict
        if module == "torch._utils" and name in ("_rebuild_tensor", "_rebuild_tensor_v2"):
            return _rebuild_tensor
        if module == "torch" and name in DTYPES:
            return _StorageType(name)
        raise pickle.UnpicklingError("refused global %s.%s" % (module, name))

    def persistent_load(self, pid):
        if not (isinstance(pid, tuple) and pid and pid[0] == "storage"):
            raise pickle.UnpicklingError("unknown persistent id %r" % (pid,))
        _, kind, key, _location, numel = pid[:5]
        if key not in self.storages:
            self.storages[key] = _Storage(DTYPES[kind.name], key, numel)
        return self.storages[key]


def load_legacy(path):
    with open(path, "rb") as f:
        raw = f.read()
    f = io.BytesIO(raw)
    storages = {}
    if pickle.load(f) != LEGACY_MAGIC:
        raise ValueError("not a legacy torch file")
    if pickle.load(f) != 1001:
        raise ValueError("unknown protocol version")
    pickle.load(f)  # system info
    obj = _LegacyUnpickler(f, storages).load()
    keys = pickle.load(f)
    for key in keys:
        (numel,) = struct.unpack("<q", f.read(8))
        s = storages[key]
        s.data = np.frombuffer(f.read(numel * np.dtype(s.dtype).itemsize), dtype=s.dtype)
    state = obj.get("model_state", obj) if isinstance(obj, dict) else obj
    out = {}
    for name, t in state.items():
        if not (isinstance(t, tuple) and t and t[0] == "tensor"):
            continue
        _, storage, offset, size, stride = t
        item = np.dtype(storage.dtype).itemsize
        arr = np.lib.stride_tricks.as_strided(storage.data[offset:], shape=size,
                                              strides=[s * item for s in stride])
        out[name] = np.array(arr, dtype=np.float32)
    return out


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def numpy_encoder(layers, linear_w, linear_b, mels, gates):
    """The encoder in numpy: layers of (W, R, bias), gates naming the order of
    the four gate blocks ("ifgo" for torch, "iofc" for ONNX)."""
    x = mels.astype(np.float64)
    for wi, wh, b in layers:
        h = np.zeros(HIDDEN)
        c = np.zeros(HIDDEN)
        ys = []
        for t in range(x.shape[0]):
            z = dict(zip(gates, np.split(wi @ x[t] + wh @ h + b, 4)))
            cell = "g" if "g" in gates else "c"
            c = sigmoid(z["f"]) * c + sigmoid(z["i"]) * np.tanh(z[cell])
            h = sigmoid(z["o"]) * np.tanh(c)
            ys.append(h)
        x = np.array(ys)
    e = np.maximum(linear_w @ x[-1] + linear_b, 0.0)
    return e / np.linalg.norm(e)


def reference_embedding(w, mels):
    """Over the pickle's own weights (gates i, f, g, o)."""
    layers = [(w["lstm.weight_ih_l%d" % k], w["lstm.weight_hh_l%d" % k],
               w["lstm.bias_ih_l%d" % k] + w["lstm.bias_hh_l%d" % k]) for k in range(LAYERS)]
    return numpy_encoder(layers, w["linear.weight"], w["linear.bias"], mels, "ifgo")


def onnx_gates(m):
    """Rows of a torch gate block (i, f, g, o) in ONNX's order (i, o, f, c)."""
    i, f, g, o = np.split(m, 4)
    return np.concatenate([i, o, f, g])


def onnx_lstm_numpy(inits, mels):
    """Over the converted weights, with ONNX's gate order and split bias."""
    layers = []
    for k in range(LAYERS):
        B = inits["B%d" % k][0]
        layers.append((inits["W%d" % k][0], inits["R%d" % k][0], B[:4 * HIDDEN] + B[4 * HIDDEN:]))
    return numpy_encoder(layers, inits["linear_w"], inits["linear_b"], mels, "iofc")


def build_graph(w):
    inits = {}
    nodes = [helper.make_node("Transpose", ["mels"], ["x0"], perm=[1, 0, 2])]
    for layer in range(LAYERS):
        inits["W%d" % layer] = onnx_gates(w["lstm.weight_ih_l%d" % layer])[None]
        inits["R%d" % layer] = onnx_gates(w["lstm.weight_hh_l%d" % layer])[None]
        inits["B%d" % layer] = np.concatenate([onnx_gates(w["lstm.bias_ih_l%d" % layer]),
                                               onnx_gates(w["lstm.bias_hh_l%d" % layer])])[None]
        outs = ["y%d" % layer, "h%d" % layer] if layer == LAYERS - 1 else ["y%d" % layer]
        nodes.append(helper.make_node("LSTM", ["x%d" % layer, "W%d" % layer, "R%d" % layer, "B%d" % layer],
                                      outs, hidden_size=HIDDEN))
        if layer < LAYERS - 1:
            nodes.append(helper.make_node("Squeeze", ["y%d" % layer, "axis1"], ["x%d" % (layer + 1)]))
    inits["linear_w"] = w["linear.weight"]
    inits["linear_b"] = w["linear.bias"]
    nodes += [
        helper.make_node("Squeeze", ["h%d" % (LAYERS - 1), "axis0"], ["last"]),
        helper.make_node("Gemm", ["last", "linear_w", "linear_b"], ["lin"], transB=1),
        helper.make_node("Relu", ["lin"], ["relu"]),
        helper.make_node("ReduceL2", ["relu"], ["norm"], axes=[1], keepdims=1),
        helper.make_node("Div", ["relu", "norm"], ["embedding"]),
    ]
    tensors = [numpy_helper.from_array(v.astype(np.float32), k) for k, v in inits.items()]
    tensors += [numpy_helper.from_array(np.array([1], np.int64), "axis1"),
                numpy_helper.from_array(np.array([0], np.int64), "axis0")]
    graph = helper.make_graph(
        nodes, "speaker_encoder",
        [helper.make_tensor_value_info("mels", TensorProto.FLOAT, ["batch", "frames", MELS])],
        [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, ["batch", HIDDEN])],
        tensors)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model, inits


def fixed_mels():
    """A deterministic input of the size of one window, in the range of real power mels."""
    t = np.arange(160)[:, None]
    m = np.arange(MELS)[None, :]
    return (0.05 + 0.05 * np.sin(0.07 * t + 0.45 * m) ** 2 * (1 + 0.5 * np.cos(0.013 * t * m))).astype(np.float32)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("pickle")
    p.add_argument("onnx_out")
    p.add_argument("--self-check", action="store_true")
    p.add_argument("--reference")
    a = p.parse_args()
    w = load_legacy(a.pickle)
    want = {"lstm.weight_ih_l0": (4 * HIDDEN, MELS), "linear.weight": (HIDDEN, HIDDEN)}
    for name, shape in want.items():
        if name not in w or w[name].shape != shape:
            sys.exit("unexpected weights: %s %s" % (name, w.get(name, np.empty(0)).shape))
    model, inits = build_graph(w)
    mels = fixed_mels()
    ref = reference_embedding(w, mels)
    if a.self_check:
        got = onnx_lstm_numpy(inits, mels)
        err = float(np.max(np.abs(got - ref)))
        if not err < 1e-6:
            sys.exit("self-check failed: max difference %g" % err)
        print("[convert-speaker-encoder] self-check ok (max difference %.2g)" % err)
    onnx.save(model, a.onnx_out)
    if a.reference:
        with open(a.reference, "wb") as f:
            f.write(mels.astype("<f4").tobytes())
            f.write(ref.astype("<f4").tobytes())


if __name__ == "__main__":
    main()
