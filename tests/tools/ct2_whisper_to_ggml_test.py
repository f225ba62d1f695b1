"""tools/ct2_whisper_to_ggml.py on the real pinned CTranslate2 models: the
tensors whisper.cpp expects (each once, its shape and type), q8_0 values
close to the f16 ones, determinism, and refused inputs that leave no output."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np

SOURCE = os.environ["VARNEL_SOURCE_DIR"]
DEPS = os.environ["VARNEL_DEPS_DIR"]
TOOL = os.path.join(SOURCE, "tools", "ct2_whisper_to_ggml.py")
HEADERS = os.path.join(DEPS, "whisper", "models")
MODELS = os.path.join(DEPS, "whisper-models")
TINY = os.path.join(MODELS, "ct2-tiny.en", "model.bin")
BASE = os.path.join(MODELS, "ct2-base", "model.bin")
TINY_HEADER = os.path.join(HEADERS, "for-tests-ggml-tiny.en.bin")
BASE_HEADER = os.path.join(HEADERS, "for-tests-ggml-base.bin")

sys.path.insert(0, os.path.join(SOURCE, "tools"))
import ct2_whisper_to_ggml as conv  # noqa: E402

F32, F16, Q8_0 = 0, 1, 8


def run(*args):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True)


def read_ggml(path):
    """(hparams, {name: (ggml dims, type, raw bytes)}, list of names)."""
    with open(path, "rb") as f:
        data = f.read()
    hp = dict(zip(conv.HPARAM_NAMES, struct.unpack_from("<11i", data, 4)))
    pos = 48
    n_mel, n_fft = struct.unpack_from("<2i", data, pos)
    pos += 8 + 4 * n_mel * n_fft
    (n_tok,) = struct.unpack_from("<i", data, pos)
    pos += 4
    for _ in range(n_tok):
        (n,) = struct.unpack_from("<I", data, pos)
        pos += 4 + n
    tensors, order = {}, []
    while pos < len(data):
        n_dims, name_len, ttype = struct.unpack_from("<3i", data, pos)
        pos += 12
        dims = struct.unpack_from(f"<{n_dims}i", data, pos)
        pos += 4 * n_dims
        name = data[pos:pos + name_len].decode()
        pos += name_len
        count = int(np.prod(dims))
        size = {F32: 4 * count, F16: 2 * count, Q8_0: count // 32 * 34}[ttype]
        tensors[name] = (dims, ttype, data[pos:pos + size])
        order.append(name)
        pos += size
    return hp, tensors, order


def expected_tensors(hp, matrix_type):
    """whisper.cpp's tensors for these hparams: name -> (ggml dims, type)."""
    na, nt, nv = hp["n_audio_state"], hp["n_text_state"], hp["n_vocab"]
    out = {
        "encoder.positional_embedding": ((na, hp["n_audio_ctx"]), F32),
        "encoder.conv1.weight": ((3, hp["n_mels"], na), F16),
        "encoder.conv1.bias": ((1, na), F32),
        "encoder.conv2.weight": ((3, na, na), F16),
        "encoder.conv2.bias": ((1, na), F32),
        "encoder.ln_post.weight": ((na,), F32),
        "encoder.ln_post.bias": ((na,), F32),
        "decoder.positional_embedding": ((nt, hp["n_text_ctx"]), F32),
        "decoder.token_embedding.weight": ((nt, nv), matrix_type),
        "decoder.ln.weight": ((nt,), F32),
        "decoder.ln.bias": ((nt,), F32),
    }

    def block(prefix, n, cross):
        out.update({
            f"{prefix}.mlp_ln.weight": ((n,), F32), f"{prefix}.mlp_ln.bias": ((n,), F32),
            f"{prefix}.mlp.0.weight": ((n, 4 * n), matrix_type), f"{prefix}.mlp.0.bias": ((4 * n,), F32),
            f"{prefix}.mlp.2.weight": ((4 * n, n), matrix_type), f"{prefix}.mlp.2.bias": ((n,), F32),
            f"{prefix}.attn_ln.weight": ((n,), F32), f"{prefix}.attn_ln.bias": ((n,), F32),
        })
        for att in ["attn", "cross_attn"] if cross else ["attn"]:
            out.update({
                f"{prefix}.{att}.query.weight": ((n, n), matrix_type), f"{prefix}.{att}.query.bias": ((n,), F32),
                f"{prefix}.{att}.key.weight": ((n, n), matrix_type),
                f"{prefix}.{att}.value.weight": ((n, n), matrix_type), f"{prefix}.{att}.value.bias": ((n,), F32),
                f"{prefix}.{att}.out.weight": ((n, n), matrix_type), f"{prefix}.{att}.out.bias": ((n,), F32),
            })
        if cross:
            out.update({f"{prefix}.cross_attn_ln.weight": ((n,), F32), f"{prefix}.cross_attn_ln.bias": ((n,), F32)})

    for i in range(hp["n_audio_layer"]):
        block(f"encoder.blocks.{i}", na, False)
    for i in range(hp["n_text_layer"]):
        block(f"decoder.blocks.{i}", nt, True)
    return out


def write_ct2(path, variables, aliases):
    """A CTranslate2 model.bin (version 6) from {name: numpy array}."""
    codes = {np.dtype("float32"): 0, np.dtype("int8"): 1, np.dtype("int16"): 2, np.dtype("int32"): 3,
             np.dtype("float16"): 4}

    def string(s):
        raw = s.encode() + b"\0"
        return struct.pack("<H", len(raw)) + raw

    with open(path, "wb") as f:
        f.write(struct.pack("<I", 6) + string("WhisperSpec") + struct.pack("<I", 3))
        f.write(struct.pack("<I", len(variables)))
        for name, a in variables.items():
            a = np.require(a, requirements="C")
            f.write(string(name) + struct.pack("<B", a.ndim) + struct.pack(f"<{a.ndim}I", *a.shape))
            f.write(struct.pack("<BI", codes[a.dtype], a.nbytes) + a.tobytes())
        f.write(struct.pack("<I", len(aliases)))
        for k, v in aliases.items():
            f.write(string(k) + string(v))


class Converted(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.out = {}
        for name, model, header in [("tiny.en", TINY, TINY_HEADER), ("base", BASE, BASE_HEADER)]:
            for q in (False, True):
                path = os.path.join(cls.tmp.name, f"{name}{'-q8_0' if q else ''}.bin")
                r = run("--header", header, *(["--q8_0"] if q else []), model, path)
                assert r.returncode == 0, r.stderr
                cls.out[(name, q)] = path

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_each_tensor_once_with_whisper_cpp_shape_and_type(self):
        for (name, q), path in self.out.items():
            with self.subTest(model=name, q8_0=q):
                hp, tensors, order = read_ggml(path)
                self.assertEqual(len(order), len(set(order)), "a tensor written twice")
                self.assertEqual(len(order), {"tiny.en": 167, "base": 245}[name])
                self.assertEqual(hp["ftype"], 2007 if q else 1)
                want = expected_tensors(hp, Q8_0 if q else F16)
                self.assertEqual(set(tensors), set(want))
                for t, (dims, ttype) in want.items():
                    self.assertEqual((tuple(tensors[t][0]), tensors[t][1]), (dims, ttype), t)

    def test_header_is_the_for_tests_file_with_its_type_field(self):
        for (name, q), path in self.out.items():
            header = open(TINY_HEADER if name == "tiny.en" else BASE_HEADER, "rb").read()
            with open(path, "rb") as f:
                head = f.read(len(header))
            self.assertEqual(head[:44], header[:44])
            self.assertEqual(struct.unpack_from("<i", head, 44)[0], 2007 if q else 1)
            self.assertEqual(head[48:], header[48:])

    def test_split_rows_and_values_match_the_ct2_weights(self):
        variables, _ = conv.read_ct2(TINY)
        _, tensors, _ = read_ggml(self.out[("tiny.en", False)])
        n = 384
        qkv = variables["decoder/layer_1/self_attention/linear_0/weight"]
        for i, part in enumerate(["query", "key", "value"]):
            got = np.frombuffer(tensors[f"decoder.blocks.1.attn.{part}.weight"][2], dtype="<f2").reshape(n, n)
            np.testing.assert_array_equal(got, qkv[i * n:(i + 1) * n])
        kv_bias = variables["decoder/layer_2/attention/linear_1/bias"]
        got = np.frombuffer(tensors["decoder.blocks.2.cross_attn.value.bias"][2], dtype="<f4")
        np.testing.assert_array_equal(got, kv_bias[n:].astype(np.float32))
        conv1 = np.frombuffer(tensors["encoder.conv1.weight"][2], dtype="<f2")
        np.testing.assert_array_equal(conv1, variables["encoder/conv1/weight"].ravel())

    def test_q8_0_values_lie_within_half_a_scale_step_of_the_f16_ones(self):
        for name in ("tiny.en", "base"):
            _, f16, _ = read_ggml(self.out[(name, False)])
            _, q8, _ = read_ggml(self.out[(name, True)])
            for t, (dims, ttype, raw) in q8.items():
                if ttype != Q8_0:
                    self.assertEqual(raw, f16[t][2], t)  # the rest is byte-identical
                    continue
                x = np.frombuffer(f16[t][2], dtype="<f2").astype(np.float32).reshape(-1, 32)
                blocks = np.frombuffer(raw, dtype=[("d", "<f2"), ("qs", "i1", (32,))])
                d = blocks["d"].astype(np.float32)[:, None]
                err = np.abs(blocks["qs"].astype(np.float32) * d - x)
                # Half a step of the stored scale, plus what rounding the
                # scale itself to f16 can move the largest value.
                bound = 0.5 * d + 127 * np.abs(d - (np.abs(x).max(axis=1, keepdims=True) / 127)) + 1e-7
                self.assertTrue(np.all(err <= bound), f"{name} {t}: worst {float((err - bound).max())}")

    def test_q8_0_rounds_halves_away_from_zero(self):
        x = np.zeros(32, dtype=np.float32)
        x[0] = 127.0  # d = 1
        x[1], x[2], x[3] = 2.5, -2.5, 0.49999997
        blocks = np.frombuffer(conv.quantize_q8_0(x), dtype=[("d", "<f2"), ("qs", "i1", (32,))])
        self.assertEqual(float(blocks["d"][0]), 1.0)
        self.assertEqual(list(blocks["qs"][0][:4]), [127, 3, -3, 0])
        zero = np.frombuffer(conv.quantize_q8_0(np.zeros(32, np.float32)), dtype=[("d", "<f2"), ("qs", "i1", (32,))])
        self.assertEqual(float(zero["d"][0]), 0.0)
        self.assertEqual(list(zero["qs"][0]), [0] * 32)

    def test_deterministic(self):
        again = os.path.join(self.tmp.name, "again.bin")
        r = run("--header", TINY_HEADER, "--q8_0", TINY, again)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(again, "rb") as a, open(self.out[("tiny.en", True)], "rb") as b:
            self.assertEqual(a.read(), b.read())


class Refused(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def refused(self, header, model, words):
        out = os.path.join(self.tmp.name, "out.bin")
        r = run("--header", header, model, out)
        self.assertEqual(r.returncode, 1)
        lines = r.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertTrue(lines[0].startswith("ct2_whisper_to_ggml: refused: "), lines[0])
        self.assertIn(words, lines[0])
        self.assertEqual(os.listdir(self.tmp.name), [n for n in os.listdir(self.tmp.name) if n != "out.bin"])
        self.assertFalse(os.path.exists(out))
        leftovers = [n for n in os.listdir(self.tmp.name) if n.startswith(".ct2-ggml.")]
        self.assertEqual(leftovers, [])

    def tiny_variables(self):
        variables, aliases = conv.read_ct2(TINY)
        return dict(variables), dict(aliases)

    def write(self, name, variables, aliases):
        path = os.path.join(self.tmp.name, name)
        write_ct2(path, variables, aliases)
        return path

    def test_a_cut_model_bin(self):
        cut = os.path.join(self.tmp.name, "cut.bin")
        with open(TINY, "rb") as f, open(cut, "wb") as g:
            g.write(f.read(os.path.getsize(TINY) // 2))
        self.refused(TINY_HEADER, cut, "cut short")

    def test_an_int8_model(self):
        v, a = self.tiny_variables()
        w = v["decoder/layer_0/ffn/linear_0/weight"]
        v["decoder/layer_0/ffn/linear_0/weight"] = np.clip(np.round(w.astype(np.float32) * 100), -127, 127).astype(np.int8)
        v["decoder/layer_0/ffn/linear_0/weight_scale"] = np.full((w.shape[0],), 100, dtype=np.float32)
        self.refused(TINY_HEADER, self.write("int8.bin", v, a), "int8")

    def test_a_tiny_en_header_on_base_weights(self):
        self.refused(TINY_HEADER, BASE, "expected 6")

    def test_a_missing_variable(self):
        v, a = self.tiny_variables()
        del v["encoder/layer_3/ffn/linear_1/bias"]
        self.refused(TINY_HEADER, self.write("missing.bin", v, a), "encoder/layer_3/ffn/linear_1/bias")

    def test_a_non_zero_key_bias(self):
        v, a = self.tiny_variables()
        b = v["encoder/layer_0/self_attention/linear_0/bias"].copy()
        b[384 + 7] = np.float16(0.5)
        v["encoder/layer_0/self_attention/linear_0/bias"] = b
        self.refused(TINY_HEADER, self.write("keybias.bin", v, a), "key bias is not zero")

    def test_another_spec_revision_or_version(self):
        with open(TINY, "rb") as f:
            data = bytearray(f.read(4096))
        for offset, value, words in [(0, 5, "binary version 5"), (4 + 2 + 12, 2, "revision 2")]:
            bad = bytearray(data)
            struct.pack_into("<I", bad, offset, value)
            path = os.path.join(self.tmp.name, f"v{value}.bin")
            with open(path, "wb") as g:
                g.write(bad)
            self.refused(TINY_HEADER, path, words)
            os.unlink(path)

    def test_a_header_with_tensors_is_not_a_header(self):
        converted = os.path.join(self.tmp.name, "model.bin")
        with open(TINY_HEADER, "rb") as f, open(converted, "wb") as g:
            g.write(f.read() + b"\0" * 64)
        self.refused(converted, TINY, "not a weightless header")


if __name__ == "__main__":
    unittest.main()
