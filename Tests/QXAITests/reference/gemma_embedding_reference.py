#!/usr/bin/env python3
"""The multimodal Gemma embedding model in plain numpy, written from the model's published math
and its shipped tensor names, for the runtime tests to compare against.

  gemma_embedding_reference.py text <model folder> <comma-separated token ids>
      -> JSON list: the pooled, projected, unit-length embedding
  gemma_embedding_reference.py image <model folder> <comma-separated token ids> <raw RGB file> <width> <height>
      -> the same, with the picture's soft tokens in place of the image token ids
         (the picture must already have the tower's size: no resampling here)

Tensors (safetensors, MLX 4-bit affine where "<name>.scales" exists):
  language_model.embed_tokens, language_model.ple.per_layer_model_projection,
  language_model.ple.per_layer_projection_norm.weight, language_model.norm.weight,
  language_model.embedding_projection,
  language_model.layers.N.{self_attn.{q,k,v,o}_proj, self_attn.{q,k}_norm.weight, mlp.{gate,up,down}_proj,
      ple_block.{per_layer_input_gate, per_layer_projection, post_per_layer_input_norm.weight},
      input_layernorm, post_attention_layernorm, pre_feedforward_layernorm, post_feedforward_layernorm,
      layer_scalar}
  vision_tower.patch_embedder.{input_proj.weight, position_embedding_table},
  vision_tower.encoder.layers.N.{self_attn.{q,k,v,o}_proj.linear.weight, mlp.{gate,up,down}_proj.linear.weight,
      self_attn.{q,k}_norm.weight, the four block norms}, embed_vision.embedding_projection.weight
"""
import json
import struct
import sys

import numpy as np

DTYPES = {"F32": "<f4", "F16": "<f2", "U32": "<u4"}


def load_tensors(path):
    with open(path, "rb") as f:
        blob = f.read()
    size = struct.unpack("<Q", blob[:8])[0]
    header = json.loads(blob[8:8 + size])
    data = blob[8 + size:]
    tensors = {}
    for name, info in header.items():
        if name == "__metadata__":
            continue
        start, end = info["data_offsets"]
        raw = data[start:end]
        if info["dtype"] == "BF16":
            values = (np.frombuffer(raw, dtype="<u2").astype(np.uint32) << 16).view(np.float32)
        else:
            values = np.frombuffer(raw, dtype=DTYPES[info["dtype"]])
        tensors[name] = values.reshape(info["shape"])
    return tensors


class Weights:
    def __init__(self, folder):
        with open(folder + "/config.json") as f:
            self.config = json.load(f)
        self.t = load_tensors(folder + "/model.safetensors")

    def matrix(self, name):
        """[out, in] in float64; 4-bit: q = (word[c // 8] >> 4 * (c % 8)) & 15, w = scale * q + bias per group."""
        w = self.t[name + ".weight"]
        if name + ".scales" not in self.t:
            return w.astype(np.float64)
        scales = self.t[name + ".scales"].astype(np.float64)
        biases = self.t[name + ".biases"].astype(np.float64)
        rows, words = w.shape
        cols = words * 8
        shifts = (4 * np.arange(8)).astype(np.uint32)
        q = ((w[:, :, None] >> shifts[None, None, :]) & 15).reshape(rows, cols).astype(np.float64)
        group = cols // scales.shape[1]
        return q * np.repeat(scales, group, axis=1) + np.repeat(biases, group, axis=1)

    def apply(self, name, x):
        return x @ self.matrix(name).T

    def vector(self, name):
        return self.t[name].astype(np.float64)


def rms(x, weight, eps):
    # Gemma 4 norms multiply by their weight as stored; weight None: no scale.
    y = x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + eps)
    return y if weight is None else y * weight


def gelu(x):
    return 0.5 * x * (1.0 + np.tanh(np.sqrt(2.0 / np.pi) * (x + 0.044715 * x ** 3)))


def rotate_half(x, angles):
    # Pairs (j, j + d/2) of the last axis turn by angles[..., j].
    half = x.shape[-1] // 2
    cos, sin = np.cos(angles), np.sin(angles)
    a, b = x[..., :half], x[..., half:]
    return np.concatenate([a * cos - b * sin, a * sin + b * cos], axis=-1)


def attend(q, k, v, allowed):
    # q [n, heads, d], k/v [n, kv, d]; scale 1; query heads share key/value heads in groups.
    group = q.shape[1] // k.shape[1]
    k = np.repeat(k, group, axis=1)
    v = np.repeat(v, group, axis=1)
    scores = np.einsum("qhd,khd->hqk", q, k)
    scores = np.where(allowed[None], scores, -np.inf)
    scores = np.exp(scores - scores.max(axis=-1, keepdims=True))
    scores /= scores.sum(axis=-1, keepdims=True)
    return np.einsum("hqk,khd->qhd", scores, v)


def layer_shape(tc, i):
    """Head width and key/value heads of layer i: per_layer_config (keys "05" or "5") over the defaults."""
    width, kv = tc["head_dim"], tc["num_key_value_heads"]
    for key, entry in tc.get("per_layer_config", {}).items():
        if int(key) == i:
            width = entry.get("head_dim", width)
            kv = entry.get("num_key_value_heads", kv)
    return width, kv


def rope_theta(tc, kind):
    block = tc["rope_parameters"][kind]
    assert block.get("rope_type", "default") == "default" and "partial_rotary_factor" not in block
    return block["rope_theta"]


def vision(w, pixels, width, height):
    vc = w.config["vision_config"]
    p, k, hidden = vc["patch_size"], vc["pooling_kernel_size"], vc["hidden_size"]
    heads, d = vc["num_attention_heads"], vc["head_dim"]
    eps = vc.get("rms_norm_eps", 1e-6)
    theta = vc["rope_parameters"]["rope_theta"]
    assert width % (p * k) == 0 and height % (p * k) == 0
    assert (width // p) * (height // p) <= vc["default_output_length"] * k * k
    clipped = vc.get("use_clipped_linears", False)

    def linear(name, x):
        if clipped and name + ".input_min" in w.t:
            x = np.clip(x, w.t[name + ".input_min"].item(), w.t[name + ".input_max"].item())
        y = w.apply(name + ".linear", x)
        if clipped and name + ".output_min" in w.t:
            y = np.clip(y, w.t[name + ".output_min"].item(), w.t[name + ".output_max"].item())
        return y

    image = pixels.reshape(height, width, 3).astype(np.float64) / 255.0
    gy, gx = height // p, width // p
    # Each patch: its rows of pixels, each row left to right, each pixel R, G, B.
    patches = (2.0 * (image - 0.5)).reshape(gy, p, gx, p, 3).transpose(0, 2, 1, 3, 4).reshape(gy * gx, -1)
    ys, xs = np.divmod(np.arange(gy * gx), gx)
    table = w.vector("vision_tower.patch_embedder.position_embedding_table")
    x = w.apply("vision_tower.patch_embedder.input_proj", patches) + table[0][xs] + table[1][ys]

    # Axial rotary: the first half of a head turns with the column, the second with the row.
    quarter = d // 4
    freq = theta ** (-2.0 * np.arange(quarter) / (d // 2))
    along_x = (xs[:, None] * freq[None, :])[:, None, :]
    along_y = (ys[:, None] * freq[None, :])[:, None, :]

    def turn(t):
        return np.concatenate([rotate_half(t[..., :d // 2], along_x), rotate_half(t[..., d // 2:], along_y)], axis=-1)

    n = gy * gx
    everyone = np.ones((n, n), dtype=bool)
    for i in range(vc["num_hidden_layers"]):
        b = "vision_tower.encoder.layers.%d." % i
        h = rms(x, w.vector(b + "input_layernorm.weight"), eps)
        q = rms(linear(b + "self_attn.q_proj", h).reshape(n, heads, d), w.vector(b + "self_attn.q_norm.weight"), eps)
        kk = linear(b + "self_attn.k_proj", h).reshape(n, -1, d)
        kk = rms(kk, w.vector(b + "self_attn.k_norm.weight"), eps)
        v = rms(linear(b + "self_attn.v_proj", h).reshape(n, -1, d), None, eps)
        a = attend(turn(q), turn(kk), v, everyone).reshape(n, heads * d)
        x = x + rms(linear(b + "self_attn.o_proj", a), w.vector(b + "post_attention_layernorm.weight"), eps)
        h = rms(x, w.vector(b + "pre_feedforward_layernorm.weight"), eps)
        f = linear(b + "mlp.down_proj", gelu(linear(b + "mlp.gate_proj", h)) * linear(b + "mlp.up_proj", h))
        x = x + rms(f, w.vector(b + "post_feedforward_layernorm.weight"), eps)

    # k x k blocks of patches averaged, times sqrt(hidden); unscaled norm; into the text width.
    pooled = x.reshape(gy // k, k, gx // k, k, hidden).mean(axis=(1, 3)).reshape(-1, hidden) * np.sqrt(hidden)
    return w.apply("embed_vision.embedding_projection", rms(pooled, None, eps))


def embed(w, ids, picture=None):
    tc = w.config["text_config"]
    hidden, heads, layers = tc["hidden_size"], tc["num_attention_heads"], tc["num_hidden_layers"]
    per_layer, eps, window = tc["hidden_size_per_layer_input"], tc["rms_norm_eps"], tc["sliding_window"]
    n = len(ids)
    x = w.matrix("language_model.embed_tokens")[ids] * np.sqrt(hidden)
    if picture is not None:
        rows = vision(w, *picture)
        slots = [i for i, t in enumerate(ids) if t == w.config["image_token_id"]]
        assert len(slots) == rows.shape[0]
        x[slots] = rows  # after the scaling: soft tokens are already in the text's scale

    ple = w.apply("language_model.ple.per_layer_model_projection", x) / np.sqrt(hidden)
    ple = rms(ple.reshape(n, layers, per_layer), w.vector("language_model.ple.per_layer_projection_norm.weight"), eps)

    position = np.arange(n, dtype=np.float64)
    distance = np.abs(position[:, None] - position[None, :])
    for i in range(layers):
        b = "language_model.layers.%d." % i
        sliding = tc["layer_types"][i] == "sliding_attention"
        d, kv = layer_shape(tc, i)
        theta = rope_theta(tc, "sliding_attention" if sliding else "full_attention")
        angles = (position[:, None] * theta ** (-2.0 * np.arange(d // 2) / d))[:, None, :]
        allowed = distance <= window if sliding else np.ones((n, n), dtype=bool)

        h = rms(x, w.vector(b + "input_layernorm.weight"), eps)
        q = rms(w.apply(b + "self_attn.q_proj", h).reshape(n, heads, d), w.vector(b + "self_attn.q_norm.weight"), eps)
        k = rms(w.apply(b + "self_attn.k_proj", h).reshape(n, kv, d), w.vector(b + "self_attn.k_norm.weight"), eps)
        v = rms(w.apply(b + "self_attn.v_proj", h).reshape(n, kv, d), None, eps)
        a = attend(rotate_half(q, angles), rotate_half(k, angles), v, allowed).reshape(n, heads * d)
        x = x + rms(w.apply(b + "self_attn.o_proj", a), w.vector(b + "post_attention_layernorm.weight"), eps)

        h = rms(x, w.vector(b + "pre_feedforward_layernorm.weight"), eps)
        f = w.apply(b + "mlp.down_proj", gelu(w.apply(b + "mlp.gate_proj", h)) * w.apply(b + "mlp.up_proj", h))
        x = x + rms(f, w.vector(b + "post_feedforward_layernorm.weight"), eps)

        g = gelu(w.apply(b + "ple_block.per_layer_input_gate", x)) * ple[:, i, :]
        g = w.apply(b + "ple_block.per_layer_projection", g)
        x = x + rms(g, w.vector(b + "ple_block.post_per_layer_input_norm.weight"), eps)
        x = x * w.vector(b + "layer_scalar").reshape(-1)[0]

    x = rms(x, w.vector("language_model.norm.weight"), eps)
    out = w.apply("language_model.embedding_projection", x).mean(axis=0)
    return out / np.linalg.norm(out)


def main():
    kind, folder, ids = sys.argv[1], sys.argv[2], [int(t) for t in sys.argv[3].split(",")]
    w = Weights(folder)
    picture = None
    if kind == "image":
        with open(sys.argv[4], "rb") as f:
            picture = (np.frombuffer(f.read(), dtype=np.uint8), int(sys.argv[5]), int(sys.argv[6]))
    elif kind != "text":
        raise SystemExit("unknown kind " + kind)
    print(json.dumps([float(v) for v in embed(w, ids, picture)]))


if __name__ == "__main__":
    main()
