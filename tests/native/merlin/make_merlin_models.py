#!/usr/bin/python3
"""GigaAM-shaped transducer models for libmerlin's tests, written as
safetensors by this script, with a float64 numpy reference of every stage.

  make_merlin_models.py OUT           the test models and references in OUT
  make_merlin_models.py --bench OUT   bench.safetensors (f16, F = 3072, the usual
                                      conformer size) and vocab.json in OUT

writes into OUT:
  model.safetensors     full size (width 768, 16 layers, F = 16, C = 8, K = 5), f32
  vocab.json            the vocabulary (8 text pieces; blank is class 8)
  layers15.safetensors  every name of layers 0..14 and the head (tiny tensors)
  layers17.safetensors  every name of layers 0..16 and the head (tiny tensors)
  nobias.safetensors    every name but "head.joint.joint_net_linear.bias"
  half.safetensors      every name, f16, tiny tensors of known values
  bhalf.safetensors     the same in bf16
  audio_*.f32           test signals (16 kHz float32)
  mel_*.f32             their reference log-mel frames (T x 64, frame-major)
  enc_*.f32             their reference encoder output (768 x T')
  fb.f32                the reference filterbank (64 x 257)
  parity_rnnt_*.onnx    libkestrel's RNNT set with the same head: its encoder
                        gives the frame classes PARITY_FRAMES by mel frame
                        index (any audio), its decoder the previous symbol one-hot

The head ignores everything of the encoder output but its first CLASSES
channels, a one-hot "frame class". The last layer's output norm of the full
model holds those channels at class 0 for every frame (zero scale, one-hot
shift), so the text of any audio follows from TABLE; the other 764 channels
carry the real encoder computation that the reference checks. The joint maps
(frame class, previous symbol) to logits so that TABLE[c][s] wins (ties where
two symbols are listed).
"""
import json
import os
import struct
import sys

import numpy as np

D, HEADS, DK, FF, SUB_C, SUB_K, LAYERS = 768, 16, 48, 16, 8, 5, 16
VOCAB = [" ", "\u043f", "\u0440", "\u0438", "\u0432", "\u0435", "\u0442", "x"]  # " п р и в е т x"
BLANK = len(VOCAB)        # 8
CLASSES_OUT = BLANK + 2   # V = 10: class 9 lies above the blank and gives no text
SYMBOLS = CLASSES_OUT     # prediction inputs: every class may be a previous symbol
CLASSES = 4               # frame classes
PRED = 320
GATE_ON, GATE_OFF, G_GAIN = 20.0, -20.0, 5.0
HIDDEN_ON = np.tanh(1.0 / (1.0 + np.exp(-GATE_ON)) * np.tanh(G_GAIN)) * (1.0 / (1.0 + np.exp(-GATE_ON)))


def table():
    t = [[[BLANK] for _ in range(SYMBOLS)] for _ in range(CLASSES)]
    walk = [BLANK, 1, 2, 3, 4, 5, 6]          # blank -> п р и в е т -> blank
    for a, b in zip(walk, walk[1:]):
        t[0][a] = [b]
    # class 1: blank whatever came before
    t[2][BLANK] = [7]                          # class 2: x, then x again and again
    t[2][7] = [7]
    t[3][BLANK] = [4, 2]                       # class 3: a tie of в and р: р (2) wins
    t[3][2] = [9]                              # then class 9, above the vocabulary
    return t


TABLE = table()


# ---------------------------------------------------------------- safetensors
def bf16_bits(a):
    bits = np.asarray(a, dtype=np.float32).view(np.uint32).astype(np.uint64)
    rounded = (bits + 0x7FFF + ((bits >> 16) & 1)) >> 16
    return rounded.astype(np.uint16)


def write_safetensors(path, tensors, dtype="F32"):
    header, blobs, offset = {}, [], 0
    for name, value in tensors.items():
        value = np.asarray(value)
        if dtype == "F32":
            raw = value.astype("<f4").tobytes()
        elif dtype == "F16":
            raw = value.astype("<f2").tobytes()
        else:
            raw = bf16_bits(value).astype("<u2").tobytes()
        header[name] = {"dtype": dtype, "shape": list(value.shape), "data_offsets": [offset, offset + len(raw)]}
        blobs.append(raw)
        offset += len(raw)
    header["__metadata__"] = {"format": "pt"}
    text = json.dumps(header).encode()
    text += b" " * ((8 - len(text) % 8) % 8)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for b in blobs:
            f.write(b)
    os.replace(tmp, path)


# ---------------------------------------------------------------- names
def layer_names(i, ff=FF):
    p = f"encoder.layers.{i}"
    out = {}
    def norm(m):
        out[f"{p}.{m}.weight"] = (D,)
        out[f"{p}.{m}.bias"] = (D,)
    def feed(m):
        out[f"{p}.{m}.linear1.weight"] = (ff, D)
        out[f"{p}.{m}.linear1.bias"] = (ff,)
        out[f"{p}.{m}.linear2.weight"] = (D, ff)
        out[f"{p}.{m}.linear2.bias"] = (D,)
    norm("norm_feed_forward1"); feed("feed_forward1"); norm("norm_conv")
    c = f"{p}.conv"
    out.update({f"{c}.pointwise_conv1.weight": (2 * D, 1, D), f"{c}.pointwise_conv1.bias": (2 * D,),
                f"{c}.depthwise_conv.weight": (D, 5, 1), f"{c}.depthwise_conv.bias": (D,),
                f"{c}.batch_norm.weight": (D,), f"{c}.batch_norm.bias": (D,),
                f"{c}.pointwise_conv2.weight": (D, 1, D), f"{c}.pointwise_conv2.bias": (D,)})
    norm("norm_self_att")
    a = f"{p}.self_attn"
    for m in ("linear_q", "linear_k", "linear_v", "linear_out"):
        out[f"{a}.{m}.weight"] = (D, D)
        out[f"{a}.{m}.bias"] = (D,)
    norm("norm_feed_forward2"); feed("feed_forward2"); norm("norm_out")
    return out


def subsampling_names():
    return {"encoder.pre_encode.conv.0.weight": (SUB_C, SUB_K, 64), "encoder.pre_encode.conv.0.bias": (SUB_C,),
            "encoder.pre_encode.conv.2.weight": (D, SUB_K, SUB_C), "encoder.pre_encode.conv.2.bias": (D,)}


HEAD_NAMES = ["head.decoder.embed.weight", "head.decoder.lstm.Wx", "head.decoder.lstm.Wh", "head.decoder.lstm.bias",
              "head.joint.enc.weight", "head.joint.enc.bias", "head.joint.pred.weight", "head.joint.pred.bias",
              "head.joint.joint_net_linear.weight", "head.joint.joint_net_linear.bias"]


def head_tensors():
    h = CLASSES * SYMBOLS
    embed = np.zeros((SYMBOLS, PRED)); embed[np.arange(SYMBOLS), np.arange(SYMBOLS)] = 1.0
    wx = np.zeros((4 * PRED, PRED)); wx[2 * PRED + np.arange(SYMBOLS), np.arange(SYMBOLS)] = G_GAIN
    bias = np.zeros(4 * PRED); bias[0:PRED] = GATE_ON; bias[PRED:2 * PRED] = GATE_OFF; bias[3 * PRED:] = GATE_ON
    enc_w = np.zeros((h, D)); pred_w = np.zeros((h, PRED)); out_w = np.zeros((CLASSES_OUT, h))
    for c in range(CLASSES):
        for s in range(SYMBOLS):
            unit = c * SYMBOLS + s
            enc_w[unit, c] = 1.0
            pred_w[unit, s] = 1.0 / HIDDEN_ON
            for v in TABLE[c][s]:
                out_w[v, unit] = 10.0
    return {"head.decoder.embed.weight": embed, "head.decoder.lstm.Wx": wx,
            "head.decoder.lstm.Wh": np.zeros((4 * PRED, PRED)), "head.decoder.lstm.bias": bias,
            "head.joint.enc.weight": enc_w, "head.joint.enc.bias": np.zeros(h),
            "head.joint.pred.weight": pred_w, "head.joint.pred.bias": np.full(h, -1.5),
            "head.joint.joint_net_linear.weight": out_w, "head.joint.joint_net_linear.bias": np.zeros(CLASSES_OUT)}


def full_model(seed=7, ff=FF):
    rng = np.random.default_rng(seed)
    shapes = dict(subsampling_names())
    for i in range(LAYERS):
        shapes.update(layer_names(i, ff))
    out = {}
    for name, shape in shapes.items():
        if len(shape) == 1:
            if name.endswith(".weight"):       # norm scales
                out[name] = 1.0 + 0.1 * rng.standard_normal(shape)
            else:
                out[name] = 0.05 * rng.standard_normal(shape)
        else:
            fan_in = int(np.prod(shape[1:]))
            if "depthwise" in name:
                fan_in = shape[1]
            out[name] = rng.standard_normal(shape) / np.sqrt(fan_in)
    last = f"encoder.layers.{LAYERS - 1}.norm_out"
    out[last + ".weight"][:CLASSES] = 0.0
    out[last + ".bias"][:CLASSES] = 0.0
    out[last + ".bias"][0] = 1.0
    out = {k: v.astype(np.float32).astype(np.float64) for k, v in out.items()}
    out.update({k: v.astype(np.float32).astype(np.float64) for k, v in head_tensors().items()})
    return out


# ---------------------------------------------------------------- mel reference
EXPECTED_BINS = [0, 0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 13, 14, 16, 17, 19, 20, 22, 24, 26, 28, 30, 32, 34, 36, 39,
                 41, 44, 46, 49, 52, 55, 58, 61, 64, 68, 71, 75, 79, 83, 87, 91, 96, 101, 106, 111, 116, 121, 127,
                 133, 139, 146, 152, 159, 166, 174, 182, 190, 198, 207, 216, 225, 235, 245, 256]
MEL_MEAN = [-11.752969, -11.156786, -10.79613, -10.406525, -9.989875, -9.645574, -8.646282, -8.329443,
            -8.568102, -8.375474, -7.603723, -7.422123, -7.141924, -6.960424, -6.748525, -6.640223,
            -6.511264, -6.013489, -5.853612, -5.681768, -5.553866, -5.476826, -5.379668, -5.291054,
            -4.933337, -4.879503, -4.766984, -4.69088, -4.622134, -4.309837, -4.243354, -4.197563,
            -4.146391, -4.088113, -3.833103, -3.78554, -3.736054, -3.542538, -3.502151, -3.448844,
            -3.456045, -3.289516, -3.120418, -3.093937, -3.07694, -3.043338, -3.024234, -2.882544,
            -2.785025, -2.769876, -2.651398, -2.651231, -2.632539, -2.579151, -2.528796, -2.450864,
            -2.380744, -2.376272, -2.304246, -2.267281, -2.254843, -2.218019, -2.223082, -2.269881]
MEL_STD = [2.330044, 1.965364, 2.014666, 2.064013, 2.062743, 2.061173, 1.861063, 1.849278,
           1.946989, 1.952213, 1.757337, 1.775476, 1.760884, 1.740182, 1.671782, 1.659852,
           1.65769, 1.575744, 1.538743, 1.523996, 1.509767, 1.48467, 1.486557, 1.492147,
           1.438553, 1.466297, 1.452658, 1.441506, 1.415368, 1.371976, 1.353375, 1.360003,
           1.367031, 1.339007, 1.298589, 1.306533, 1.299357, 1.298595, 1.304361, 1.27582,
           1.313879, 1.310752, 1.268492, 1.254599, 1.28866, 1.271036, 1.26493, 1.264253,
           1.254303, 1.282829, 1.267127, 1.274741, 1.286353, 1.307385, 1.303141, 1.301519,
           1.306455, 1.329425, 1.329456, 1.320668, 1.339614, 1.330343, 1.359989, 1.362183]


def filterbank():
    mel = np.arange(66) * 2840.0232 / 65.0
    hz = 700.0 * (10.0 ** (mel / 2595.0) - 1.0)
    bins = np.floor(hz * 513.0 / 16000.0).astype(int)
    assert list(bins) == EXPECTED_BINS, list(bins)
    fb = np.zeros((64, 257))
    for m in range(64):
        left, centre, right = bins[m], bins[m + 1], bins[m + 2]
        for k in range(left, min(centre, 257)):
            fb[m, k] = (k - left) / (centre - left)
        for k in range(centre, min(right, 257)):
            fb[m, k] = (right - k) / (right - centre)
        if hz[m + 2] - hz[m] > 0:
            fb[m] *= 2.0 / (hz[m + 2] - hz[m])
    return fb


def logmel(x, fb):
    n = len(x)
    if n <= 240:
        return np.zeros((0, 64))
    y = x.astype(np.float64).copy()
    y[1:] = x[1:] - 0.97 * x[:-1]
    frames = int((n - 400) / 160) + 1
    w = 0.5 * (1.0 - np.cos(2.0 * np.pi * np.arange(400) / 399.0))
    out = np.zeros((frames, 64))
    for t in range(frames):
        buf = np.zeros(512)
        seg = y[160 * t:160 * t + 400]
        buf[:len(seg)] = seg * w[:len(seg)]
        spectrum = np.fft.rfft(buf)
        power = spectrum.real ** 2 + spectrum.imag ** 2
        out[t] = (np.log(fb @ power + 2.0 ** -24) - np.array(MEL_MEAN)) / np.array(MEL_STD)
    return out


# ---------------------------------------------------------------- encoder reference
def conv1d(x, w, b, stride, pad, groups=1):
    # x (L, Cin), w (Cout, K, Cin/groups): channels last, as MLX has it
    L, cin = x.shape
    cout, k, cg = w.shape
    xp = np.concatenate([np.zeros((pad, cin)), x, np.zeros((pad, cin))])
    lout = (L + 2 * pad - k) // stride + 1
    out = np.zeros((lout, cout))
    if groups == 1:
        for t in range(lout):
            out[t] = np.einsum("kc,okc->o", xp[t * stride:t * stride + k], w)
    else:   # depthwise
        for t in range(lout):
            out[t] = np.einsum("kc,ck->c", xp[t * stride:t * stride + k], w[:, :, 0])
    return out + b


def layer_norm(x, w, b):
    mu = x.mean(-1, keepdims=True)
    var = ((x - mu) ** 2).mean(-1, keepdims=True)
    return (x - mu) / np.sqrt(var + 1e-5) * w + b


def silu(x):
    return x / (1.0 + np.exp(-x))


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def rope_tables(n):
    i = np.arange(DK) % (DK // 2)
    inv = 1.0 / (5000.0 ** (2.0 * i / DK))
    ang = np.arange(n)[:, None] * inv[None, :]
    return np.cos(ang), np.sin(ang)


def attention(x, W, p, cos, sin):
    n = x.shape[0]
    x4 = x.reshape(n, HEADS, DK)
    rot = np.concatenate([-x4[..., DK // 2:], x4[..., :DK // 2]], -1)
    rotated = (x4 * cos[:, None, :] + rot * sin[:, None, :]).reshape(n, D)
    lin = lambda v, m: v @ W[f"{p}.{m}.weight"].T + W[f"{p}.{m}.bias"]
    q = lin(rotated, "linear_q").reshape(n, HEADS, DK).transpose(1, 0, 2)
    k = lin(rotated, "linear_k").reshape(n, HEADS, DK).transpose(1, 0, 2)
    v = lin(x, "linear_v").reshape(n, HEADS, DK).transpose(1, 0, 2)
    s = q @ k.transpose(0, 2, 1) * (1.0 / np.sqrt(DK))
    s = np.exp(s - s.max(-1, keepdims=True))
    s /= s.sum(-1, keepdims=True)
    a = (s @ v).transpose(1, 0, 2).reshape(n, D)
    return lin(a, "linear_out")


def encoder(W, mel):
    x = np.maximum(conv1d(mel, W["encoder.pre_encode.conv.0.weight"], W["encoder.pre_encode.conv.0.bias"], 2, 2), 0)
    x = np.maximum(conv1d(x, W["encoder.pre_encode.conv.2.weight"], W["encoder.pre_encode.conv.2.bias"], 2, 2), 0)
    cos, sin = rope_tables(x.shape[0])
    for i in range(LAYERS):
        p = f"encoder.layers.{i}"
        g = lambda m: (W[f"{p}.{m}.weight"], W[f"{p}.{m}.bias"])
        def ff(v, m):
            h = silu(v @ W[f"{p}.{m}.linear1.weight"].T + W[f"{p}.{m}.linear1.bias"])
            return h @ W[f"{p}.{m}.linear2.weight"].T + W[f"{p}.{m}.linear2.bias"]
        x = x + 0.5 * ff(layer_norm(x, *g("norm_feed_forward1")), "feed_forward1")
        x = x + attention(layer_norm(x, *g("norm_self_att")), W, f"{p}.self_attn", cos, sin)
        c = f"{p}.conv"
        v = layer_norm(x, *g("norm_conv"))
        pw = conv1d(v, W[f"{c}.pointwise_conv1.weight"], W[f"{c}.pointwise_conv1.bias"], 1, 0)
        glu = pw[:, :D] * sigmoid(pw[:, D:])
        dw = conv1d(glu, W[f"{c}.depthwise_conv.weight"], W[f"{c}.depthwise_conv.bias"], 1, 2, D)
        act = silu(layer_norm(dw, W[f"{c}.batch_norm.weight"], W[f"{c}.batch_norm.bias"]))
        x = x + conv1d(act, W[f"{c}.pointwise_conv2.weight"], W[f"{c}.pointwise_conv2.bias"], 1, 0)
        x = x + 0.5 * ff(layer_norm(x, *g("norm_feed_forward2")), "feed_forward2")
        x = layer_norm(x, *g("norm_out"))
    return x.T   # (768, T')


# ---------------------------------------------------------------- decoding reference
def greedy(W, enc):
    """The decoding rules over the head above: at most three symbols a frame."""
    text, has, last, h, c = "", False, 0, np.zeros(PRED), np.zeros(PRED)
    for t in range(enc.shape[1]):
        for _ in range(3):
            s = last if has else BLANK
            e = W["head.decoder.embed.weight"][s]
            gates = W["head.decoder.lstm.Wx"] @ e + W["head.decoder.lstm.bias"]
            if has:
                gates = gates + W["head.decoder.lstm.Wh"] @ h
            i, f, g, o = np.split(gates, 4)
            cell = sigmoid(i) * np.tanh(g) + (sigmoid(f) * c if has else 0)
            hid = sigmoid(o) * np.tanh(cell)
            z = np.maximum(W["head.joint.enc.weight"] @ enc[:, t] + W["head.joint.enc.bias"]
                           + W["head.joint.pred.weight"] @ hid + W["head.joint.pred.bias"], 0)
            logits = W["head.joint.joint_net_linear.weight"] @ z + W["head.joint.joint_net_linear.bias"]
            best = int(np.argmax(logits))
            if best == BLANK or best >= len(VOCAB):
                break
            text += VOCAB[best]
            has, last, h, c = True, best, hid, cell
    return text


# Frame classes of the ONNX parity set, by frame index (class 0 beyond them).
PARITY_FRAMES = [1, 3, 3, 0, 0, 2, 1, 0]


def write_parity_set(out):
    """libkestrel's RNNT graphs over the head of head_tensors(): the same
    (frame class, previous symbol) table, so both engines give the same text
    for the same frame classes."""
    import importlib.util
    from onnx import helper
    here = os.path.dirname(os.path.abspath(__file__))
    spec = importlib.util.spec_from_file_location("kestrel_models", os.path.join(here, "..", "kestrel", "models",
                                                                                 "kestrel_models.py"))
    km = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(km)
    j = lambda name: os.path.join(out, name)
    km.rnnt_encoder(j("parity_rnnt_encoder.onnx"), PARITY_FRAMES, width=D)
    km.rnnt_decoder(j("parity_rnnt_decoder.onnx"), PRED)
    W = head_tensors()
    f32 = lambda a: np.ascontiguousarray(a, dtype=np.float32)
    nodes, inits = [], [km.const("erow", [1, D], np.int64), km.const("drow", [1, PRED], np.int64)]
    nodes += [helper.make_node("Reshape", ["enc", "erow"], ["er"]),
              helper.make_node("Reshape", ["dec", "drow"], ["dr"])]
    # The decoder's output is exactly one-hot (not the LSTM's 0.76), so the
    # prediction projection reads it unscaled.
    pred = W["head.joint.pred.weight"] * HIDDEN_ON
    a = km.dense("er", f32(W["head.joint.enc.weight"].T), f32(W["head.joint.enc.bias"]), "je", nodes, inits, act=False)
    b = km.dense("dr", f32(pred.T), f32(W["head.joint.pred.bias"]), "jd", nodes, inits, act=False)
    nodes += [helper.make_node("Add", [a, b], ["js"]), helper.make_node("Relu", ["js"], ["jr"])]
    km.dense("jr", f32(W["head.joint.joint_net_linear.weight"].T), f32(W["head.joint.joint_net_linear.bias"]), "joint",
             nodes, inits, act=False)
    km.save(j("parity_rnnt_joint.onnx"), nodes,
            [km.vi("enc", km.F32, [1, D, 1]), km.vi("dec", km.F32, [1, PRED, 1])],
            [km.vi("joint", km.F32, [1, CLASSES_OUT])], inits)


def signals():
    rng = np.random.default_rng(3)
    t = np.arange(16000) / 16000.0
    # Energy in every band, the lowest too (a DC offset and a 60 Hz hum), so
    # that float32 rounding stays far below the tolerance of the comparison.
    low = 0.1 + 0.2 * np.sin(2 * np.pi * 60 * t)
    speech = (0.15 * np.sin(2 * np.pi * (200 + 900 * t) * t) + low + 0.05 * rng.standard_normal(16000))
    other = 0.2 * np.sin(2 * np.pi * 440 * t) * np.sin(2 * np.pi * 3 * t) + low + 0.03 * rng.standard_normal(16000)
    speech, other = speech.astype(np.float32), other.astype(np.float32)
    return {"speech": speech, "other": other, "short": speech[:241].copy(), "edge": speech[:559].copy()}


def tiny_set(names, dtype_values=(1.5, -2.25)):
    return {n: np.array(dtype_values, dtype=np.float64) for n in names}


def main(out):
    os.makedirs(out, exist_ok=True)
    fb = filterbank()
    fb.astype("<f4").tofile(os.path.join(out, "fb.f32"))
    W = full_model()
    write_safetensors(os.path.join(out, "model.safetensors"), W)
    with open(os.path.join(out, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump(VOCAB, f, ensure_ascii=False)
    texts = {}
    for name, x in signals().items():
        x.astype("<f4").tofile(os.path.join(out, f"audio_{name}.f32"))
        mel = logmel(x.astype(np.float64), fb)
        mel.astype("<f4").tofile(os.path.join(out, f"mel_{name}.f32"))
        if name in ("speech", "other", "short"):
            enc = encoder(W, mel.astype(np.float32).astype(np.float64))
            enc.astype("<f4").tofile(os.path.join(out, f"enc_{name}.f32"))
            texts[name] = greedy(W, enc)
    with open(os.path.join(out, "texts.json"), "w", encoding="utf-8") as f:
        json.dump(texts, f, ensure_ascii=False)
    assert texts["speech"] == "\u043f\u0440\u0438\u0432\u0435\u0442", texts
    assert texts["short"] == "\u043f\u0440\u0438", texts

    base = list(subsampling_names())
    names15 = base + [n for i in range(15) for n in layer_names(i)] + HEAD_NAMES
    names16 = base + [n for i in range(16) for n in layer_names(i)] + HEAD_NAMES
    names17 = names16 + list(layer_names(16))
    write_safetensors(os.path.join(out, "layers15.safetensors"), tiny_set(names15))
    write_safetensors(os.path.join(out, "layers17.safetensors"), tiny_set(names17))
    write_safetensors(os.path.join(out, "nobias.safetensors"),
                      tiny_set([n for n in names16 if n != "head.joint.joint_net_linear.bias"]))
    write_safetensors(os.path.join(out, "half.safetensors"), tiny_set(names16), "F16")
    write_safetensors(os.path.join(out, "bhalf.safetensors"), tiny_set(names16), "BF16")
    write_parity_set(out)
    print("merlin test models written to", out)


def bench(out):
    os.makedirs(out, exist_ok=True)
    write_safetensors(os.path.join(out, "bench.safetensors"), full_model(ff=4 * D), "F16")
    with open(os.path.join(out, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump(VOCAB, f, ensure_ascii=False)
    print("merlin benchmark model written to", out)


if __name__ == "__main__":
    if sys.argv[1] == "--bench":
        bench(sys.argv[2])
    else:
        main(sys.argv[1])
