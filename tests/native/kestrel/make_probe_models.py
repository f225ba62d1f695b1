#!/usr/bin/python3
"""Writes small ONNX models with the voice-activity model's interface
("input" [1, N], "state" [2, 1, 128], "sr" int64 scalar -> "output",
"stateN" = state + 1) into the folder given as the only argument:

  input_<k>.onnx   output = input[0, k] (k may be negative: from the end)
  state_<k>.onnx   output = state.flatten()[k]
  sr.onnx          output = float(sr)
  length.onnx      output = float(N)
  mod64.onnx       output = state[0]; the run fails unless N is a multiple of 64
  fixed.onnx       "input" declared as [1, 7]: every other length fails
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]


def const(name, value, dtype):
    return numpy_helper.from_array(np.array(value, dtype=dtype), name)


def model(path, nodes, inits, input_len="N"):
    inputs = [
        helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, input_len]),
        helper.make_tensor_value_info("state", TensorProto.FLOAT, [2, 1, 128]),
        helper.make_tensor_value_info("sr", TensorProto.INT64, []),
    ]
    outputs = [
        helper.make_tensor_value_info("output", TensorProto.FLOAT, [1]),
        helper.make_tensor_value_info("stateN", TensorProto.FLOAT, [2, 1, 128]),
    ]
    nodes = list(nodes) + [helper.make_node("Add", ["state", "one"], ["stateN"])]
    inits = list(inits) + [const("one", 1.0, np.float32)]
    graph = helper.make_graph(nodes, "vad_probe", inputs, outputs, inits)
    m = helper.make_model(graph, opset_imports=OPSET)
    m.ir_version = 8
    onnx.checker.check_model(m)
    tmp = path + ".tmp"
    onnx.save(m, tmp)
    os.replace(tmp, path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    flat = helper.make_node("Reshape", ["input", "minus_one"], ["flat"])
    for k in (0, 53, 54, 63, 64, 65, 127, 128, -1):
        model(os.path.join(out, f"input_{k}.onnx"),
              [flat, helper.make_node("Gather", ["flat", "index"], ["output"])],
              [const("minus_one", [-1], np.int64), const("index", [k], np.int64)])
    for k in (0, 255):
        model(os.path.join(out, f"state_{k}.onnx"),
              [helper.make_node("Reshape", ["state", "minus_one"], ["sflat"]),
               helper.make_node("Gather", ["sflat", "index"], ["output"])],
              [const("minus_one", [-1], np.int64), const("index", [k], np.int64)])
    model(os.path.join(out, "sr.onnx"),
          [helper.make_node("Cast", ["sr"], ["srf"], to=TensorProto.FLOAT),
           helper.make_node("Reshape", ["srf", "shape1"], ["output"])],
          [const("shape1", [1], np.int64)])
    model(os.path.join(out, "length.onnx"),
          [helper.make_node("Shape", ["input"], ["shape"]),
           helper.make_node("Gather", ["shape", "index"], ["len"]),
           helper.make_node("Cast", ["len"], ["output"], to=TensorProto.FLOAT)],
          [const("index", [1], np.int64)])
    model(os.path.join(out, "mod64.onnx"),
          [helper.make_node("Reshape", ["input", "rows"], ["blocks"]),
           helper.make_node("ReduceSum", ["blocks"], ["total"], keepdims=0),
           helper.make_node("Mul", ["total", "zero"], ["nothing"]),
           helper.make_node("Reshape", ["state", "minus_one"], ["sflat"]),
           helper.make_node("Gather", ["sflat", "index"], ["first"]),
           helper.make_node("Add", ["first", "nothing"], ["output"])],
          [const("rows", [-1, 64], np.int64), const("zero", 0.0, np.float32),
           const("minus_one", [-1], np.int64), const("index", [0], np.int64)])
    model(os.path.join(out, "fixed.onnx"),
          [flat, helper.make_node("Gather", ["flat", "index"], ["output"])],
          [const("minus_one", [-1], np.int64), const("index", [0], np.int64)], input_len=7)


if __name__ == "__main__":
    main()
