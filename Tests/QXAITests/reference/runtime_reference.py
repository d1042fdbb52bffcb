#!/usr/bin/env python3
"""Reference math for the runtime tests, in plain numpy.

  runtime_reference.py decoder <model folder> <comma-separated token ids>
      → JSON list: logits after the last token (dense decoder, causal, full sequence at once)
  runtime_reference.py encoder <model folder> <comma-separated token ids>
      → JSON list: the pooled, projected, L2-normalised embedding
  runtime_reference.py gemma <model folder> <comma-separated token ids> [<raw RGB file> <width> <height>]
      → JSON list: the multimodal Gemma embedding (per-layer inputs, layer scalars, sliding and
        full layers); with a picture, its soft tokens replace the image placeholder ids
  runtime_reference.py gemma_size <model folder> <width> <height>
      → JSON list: the width and height a picture is resized to
  runtime_reference.py linear <model folder> <tensor prefix> <comma-separated input floats>
      → JSON list: y = W x (+ bias) with W dequantised from the file when quantised
"""
import json
import struct
import sys

import numpy as np


def read_safetensors(path):
    with open(path, "rb") as f:
        data = f.read()
    (n,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8:8 + n])
    body = data[8 + n:]
    out = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        b, e = entry["data_offsets"]
        raw = body[b:e]
        dt = entry["dtype"]
        if dt == "F32":
            a = np.frombuffer(raw, dtype="<f4")
        elif dt == "F16":
            a = np.frombuffer(raw, dtype="<f2").astype(np.float32)
        elif dt == "BF16":
            a = (np.frombuffer(raw, dtype="<u2").astype(np.uint32) << 16).view(np.float32)
        elif dt == "U32":
            a = np.frombuffer(raw, dtype="<u4")
        else:
            raise ValueError(dt)
        out[name] = a.reshape(entry["shape"])
    return out


class Model:
    def __init__(self, folder):
        with open(folder + "/config.json") as f:
            self.config = json.load(f)
        self.t = read_safetensors(folder + "/model.safetensors")

    def weight(self, prefix):
        w = self.t[prefix + ".weight"]
        if prefix + ".scales" in self.t:
            scales = self.t[prefix + ".scales"].astype(np.float64)
            biases = self.t[prefix + ".biases"].astype(np.float64)
            rows, words = w.shape
            groups = scales.shape[1]
            cols = groups * self.config.get("quantization", {}).get("group_size", 64)
            bits = words * 32 // cols
            bitstream = np.unpackbits(w.astype("<u4").view(np.uint8).reshape(rows, -1), axis=1, bitorder="little")
            bitstream = bitstream.reshape(rows, cols, bits).astype(np.int64)
            q = (bitstream * (1 << np.arange(bits))).sum(axis=2)
            gs = cols // groups
            return (q.reshape(rows, groups, gs) * scales[:, :, None] + biases[:, :, None]).reshape(rows, cols)
        return w.astype(np.float64)

    def linear(self, prefix, x):
        y = x @ self.weight(prefix).T
        if prefix + ".bias" in self.t:
            y = y + self.t[prefix + ".bias"]
        return y

    def vec(self, name):
        return self.t[name].astype(np.float64)


def rms_norm(x, w, eps, offset=0.0):
    return x / np.sqrt((x * x).mean(axis=-1, keepdims=True) + eps) * (offset + w)


def rope(x, positions, theta):
    # x: [n, heads, d]; rotate-half on the whole head.
    d = x.shape[-1]
    inv = theta ** (-np.arange(0, d // 2) * 2.0 / d)
    ang = positions[:, None] * inv[None, :]
    cos, sin = np.cos(ang)[:, None, :], np.sin(ang)[:, None, :]
    a, b = x[..., : d // 2], x[..., d // 2:]
    return np.concatenate([a * cos - b * sin, b * cos + a * sin], axis=-1)


def attention(q, k, v, scale, allowed):
    heads, kv = q.shape[1], k.shape[1]
    k = np.repeat(k, heads // kv, axis=1)
    v = np.repeat(v, heads // kv, axis=1)
    s = np.einsum("ihd,jhd->hij", q, k) * scale
    s = np.where(allowed[None, :, :], s, -np.inf)
    s = s - s.max(axis=-1, keepdims=True)
    p = np.exp(s)
    p = p / p.sum(axis=-1, keepdims=True)
    return np.einsum("hij,jhd->ihd", p, v)


def gelu_tanh(x):
    return 0.5 * x * (1 + np.tanh(np.sqrt(2 / np.pi) * (x + 0.044715 * x ** 3)))


def silu(x):
    return x / (1 + np.exp(-x))


def normed_qkv(m, l, h, heads, kvh, d, eps, off=0.0):
    # A block's queries, keys and values per head, queries and keys RMS-normed.
    n = h.shape[0]
    q = m.linear(l + "self_attn.q_proj", h).reshape(n, heads, d)
    k = m.linear(l + "self_attn.k_proj", h).reshape(n, kvh, d)
    v = m.linear(l + "self_attn.v_proj", h).reshape(n, kvh, d)
    return rms_norm(q, m.vec(l + "self_attn.q_norm.weight"), eps, off), \
        rms_norm(k, m.vec(l + "self_attn.k_norm.weight"), eps, off), v


def decoder(m, ids):
    c = m.config
    H, heads, kvh = c["hidden_size"], c["num_attention_heads"], c["num_key_value_heads"]
    d = c.get("head_dim", H // heads)
    eps = c["rms_norm_eps"]
    n = len(ids)
    x = m.weight("model.embed_tokens")[ids]
    pos = np.arange(n, dtype=np.float64)
    allowed = np.tril(np.ones((n, n), dtype=bool))
    for i in range(c["num_hidden_layers"]):
        l = "model.layers.%d." % i
        h = rms_norm(x, m.vec(l + "input_layernorm.weight"), eps)
        q, k, v = normed_qkv(m, l, h, heads, kvh, d, eps)
        q, k = rope(q, pos, c["rope_theta"]), rope(k, pos, c["rope_theta"])
        a = attention(q, k, v, 1 / np.sqrt(d), allowed).reshape(n, heads * d)
        x = x + m.linear(l + "self_attn.o_proj", a)
        h = rms_norm(x, m.vec(l + "post_attention_layernorm.weight"), eps)
        x = x + m.linear(l + "mlp.down_proj", silu(m.linear(l + "mlp.gate_proj", h)) * m.linear(l + "mlp.up_proj", h))
    h = rms_norm(x[-1], m.vec("model.norm.weight"), eps)
    return m.linear("lm_head", h)


def encoder(m, ids):
    c = m.config
    H, heads, kvh = c["hidden_size"], c["num_attention_heads"], c["num_key_value_heads"]
    d = c.get("head_dim", H // heads)
    eps = c["rms_norm_eps"]
    n = len(ids)
    off = 1.0
    x = m.weight("model.embed_tokens")[ids] * np.sqrt(H)
    pos = np.arange(n, dtype=np.float64)
    idx = np.arange(n)
    window = c.get("sliding_window", 0)
    for i in range(c["num_hidden_layers"]):
        l = "model.layers.%d." % i
        sliding = c["layer_types"][i] == "sliding_attention"
        theta = c["rope_local_base_freq"] if sliding else c["rope_theta"]
        allowed = np.ones((n, n), dtype=bool)
        if sliding:
            allowed = np.abs(idx[:, None] - idx[None, :]) <= window
        h = rms_norm(x, m.vec(l + "input_layernorm.weight"), eps, off)
        q, k, v = normed_qkv(m, l, h, heads, kvh, d, eps, off)
        q, k = rope(q, pos, theta), rope(k, pos, theta)
        a = attention(q, k, v, c["query_pre_attn_scalar"] ** -0.5, allowed).reshape(n, heads * d)
        x = x + rms_norm(m.linear(l + "self_attn.o_proj", a), m.vec(l + "post_attention_layernorm.weight"), eps, off)
        h = rms_norm(x, m.vec(l + "pre_feedforward_layernorm.weight"), eps, off)
        f = m.linear(l + "mlp.down_proj", gelu_tanh(m.linear(l + "mlp.gate_proj", h)) * m.linear(l + "mlp.up_proj", h))
        x = x + rms_norm(f, m.vec(l + "post_feedforward_layernorm.weight"), eps, off)
    x = rms_norm(x, m.vec("model.norm.weight"), eps, off)
    pooled = x.mean(axis=0)
    if "embedding_projection.weight" in m.t:
        pooled = m.linear("embedding_projection", pooled)
    return pooled / np.linalg.norm(pooled)


def gemma_rope(x, positions, theta, partial):
    # Pairs (j, j + d/2); only the first partial·d/2 pairs turn, at theta^(-2j/d).
    d = x.shape[-1]
    half = d // 2
    turning = int(np.floor(partial * half + 1e-9))
    inv = np.zeros(half)
    inv[:turning] = theta ** (-np.arange(turning) * 2.0 / d)
    ang = positions[:, None] * inv[None, :]
    cos, sin = np.cos(ang)[:, None, :], np.sin(ang)[:, None, :]
    a, b = x[..., :half], x[..., half:]
    return np.concatenate([a * cos - b * sin, b * cos + a * sin], axis=-1)


def rope_of(c, kind, legacy, default):
    theta, partial = c.get(legacy, default), 1.0
    params = c.get("rope_parameters", {})
    block = params.get(kind, params)
    return block.get("rope_theta", theta), block.get("partial_rotary_factor", 1.0)


def gemma_size(vc, w, h):
    unit = vc["patch_size"] * vc["pooling_kernel_size"]
    max_patches = vc["default_output_length"] * vc["pooling_kernel_size"] ** 2
    s = np.sqrt(max_patches * vc["patch_size"] ** 2 / (w * h))
    ow = max(unit, int(np.floor(w * s / unit)) * unit)
    oh = max(unit, int(np.floor(h * s / unit)) * unit)
    p = vc["patch_size"]
    while (ow // p) * (oh // p) > max_patches and ow > unit and ow >= oh:
        ow -= unit
    while (ow // p) * (oh // p) > max_patches and oh > unit:
        oh -= unit
    return ow, oh


def vision_linear(m, name, x):
    base = name + ".linear" if name + ".linear.weight" in m.t else name
    if name + ".input_min" in m.t:
        x = np.clip(x, m.t[name + ".input_min"][0], m.t[name + ".input_max"][0])
    y = m.linear(base, x)
    if name + ".output_min" in m.t:
        y = np.clip(y, m.t[name + ".output_min"][0], m.t[name + ".output_max"][0])
    return y


def vision_rope(x, col, row, theta):
    # First half of each head turns with the column, second half with the row.
    d = x.shape[-1]
    half, quarter = d // 2, d // 4
    inv = theta ** (-np.arange(quarter) * 2.0 / half)

    def turn(part, pos):
        ang = pos[:, None] * inv[None, :]
        cos, sin = np.cos(ang)[:, None, :], np.sin(ang)[:, None, :]
        a, b = part[..., :quarter], part[..., quarter:]
        return np.concatenate([a * cos - b * sin, b * cos + a * sin], axis=-1)

    return np.concatenate([turn(x[..., :half], col), turn(x[..., half:], row)], axis=-1)


def gemma_vision(m, pixels, w, h):
    vc = m.config["vision_config"]
    p, pool, H = vc["patch_size"], vc["pooling_kernel_size"], vc["hidden_size"]
    heads, D = vc["num_attention_heads"], vc["head_dim"]
    eps = vc.get("rms_norm_eps", 1e-6)
    theta = vc.get("rope_parameters", {}).get("rope_theta", 100.0)
    assert gemma_size(vc, w, h) == (w, h), "the test picture must already have the model's size"
    img = pixels.reshape(h, w, 3).astype(np.float64) / 255.0
    img = 2.0 * (img - 0.5)
    gh, gw = h // p, w // p
    patches = img.reshape(gh, p, gw, p, 3).transpose(0, 2, 1, 3, 4).reshape(gh * gw, p * p * 3)
    row = np.repeat(np.arange(gh), gw).astype(np.float64)
    col = np.tile(np.arange(gw), gh).astype(np.float64)
    table = m.vec("vision_tower.patch_embedder.position_embedding_table")
    x = vision_linear(m, "vision_tower.patch_embedder.input_proj", patches)
    x = x + table[0][col.astype(int)] + table[1][row.astype(int)]
    n = x.shape[0]
    allowed = np.ones((n, n), dtype=bool)
    for i in range(vc["num_hidden_layers"]):
        l = "vision_tower.encoder.layers.%d." % i
        hh = rms_norm(x, m.vec(l + "input_layernorm.weight"), eps)
        q = vision_linear(m, l + "self_attn.q_proj", hh).reshape(n, heads, D)
        k = vision_linear(m, l + "self_attn.k_proj", hh).reshape(n, heads, D)
        v = vision_linear(m, l + "self_attn.v_proj", hh).reshape(n, heads, D)
        q = rms_norm(q, m.vec(l + "self_attn.q_norm.weight"), eps)
        k = rms_norm(k, m.vec(l + "self_attn.k_norm.weight"), eps)
        v = rms_norm(v, 1.0, eps)
        q, k = vision_rope(q, col, row, theta), vision_rope(k, col, row, theta)
        a = attention(q, k, v, 1.0, allowed).reshape(n, heads * D)
        x = x + rms_norm(vision_linear(m, l + "self_attn.o_proj", a), m.vec(l + "post_attention_layernorm.weight"), eps)
        hh = rms_norm(x, m.vec(l + "pre_feedforward_layernorm.weight"), eps)
        f = gelu_tanh(vision_linear(m, l + "mlp.gate_proj", hh)) * vision_linear(m, l + "mlp.up_proj", hh)
        f = vision_linear(m, l + "mlp.down_proj", f)
        x = x + rms_norm(f, m.vec(l + "post_feedforward_layernorm.weight"), eps)
    pooled = x.reshape(gh // pool, pool, gw // pool, pool, H).mean(axis=(1, 3)).reshape(-1, H) * np.sqrt(H)
    pooled = rms_norm(pooled, 1.0, m.config["text_config"].get("rms_norm_eps", 1e-6))
    return m.linear("embed_vision.embedding_projection", pooled)


def gemma(m, ids, image=None):
    c = m.config["text_config"]
    H, heads = c["hidden_size"], c["num_attention_heads"]
    P, L = c["hidden_size_per_layer_input"], c["num_hidden_layers"]
    eps = c["rms_norm_eps"]
    n = len(ids)
    t = "language_model.model."
    x = m.weight(t + "embed_tokens")[ids] * np.sqrt(H)
    if image is not None:
        rows = gemma_vision(m, *image)
        where = np.nonzero(np.array(ids) == m.config["image_token_id"])[0]
        assert len(where) == rows.shape[0]
        x[where] = rows
    ple = m.linear(t + "per_layer_model_projection", x) / np.sqrt(H)
    ple = rms_norm(ple.reshape(n, L, P), m.vec(t + "per_layer_projection_norm.weight"), eps)
    pos = np.arange(n, dtype=np.float64)
    idx = np.arange(n)
    for i in range(L):
        l = t + "layers.%d." % i
        sliding = c["layer_types"][i] == "sliding_attention"
        d = c["head_dim"] if sliding else c["global_head_dim"]
        kvh = c["num_key_value_heads"] if sliding else c["num_global_key_value_heads"]
        theta, partial = (rope_of(c, "sliding_attention", "rope_local_base_freq", 1e4) if sliding
                          else rope_of(c, "full_attention", "rope_theta", 1e6))
        allowed = np.abs(idx[:, None] - idx[None, :]) <= c["sliding_window"] if sliding else np.ones((n, n), dtype=bool)
        h = rms_norm(x, m.vec(l + "input_layernorm.weight"), eps)
        q, k, v = normed_qkv(m, l, h, heads, kvh, d, eps)
        v = rms_norm(v, 1.0, eps)
        q, k = gemma_rope(q, pos, theta, partial), gemma_rope(k, pos, theta, partial)
        a = attention(q, k, v, 1.0, allowed).reshape(n, heads * d)
        x = x + rms_norm(m.linear(l + "self_attn.o_proj", a), m.vec(l + "post_attention_layernorm.weight"), eps)
        h = rms_norm(x, m.vec(l + "pre_feedforward_layernorm.weight"), eps)
        f = m.linear(l + "mlp.down_proj", gelu_tanh(m.linear(l + "mlp.gate_proj", h)) * m.linear(l + "mlp.up_proj", h))
        x = x + rms_norm(f, m.vec(l + "post_feedforward_layernorm.weight"), eps)
        g = gelu_tanh(m.linear(l + "per_layer_input_gate", x)) * ple[:, i, :]
        x = x + rms_norm(m.linear(l + "per_layer_projection", g), m.vec(l + "post_per_layer_input_norm.weight"), eps)
        x = x * m.vec(l + "layer_scalar")[0]
    x = rms_norm(x, m.vec(t + "norm.weight"), eps)
    pooled = m.linear("embedding_projection", x).mean(axis=0)
    return pooled / np.linalg.norm(pooled)


def main():
    kind, folder = sys.argv[1], sys.argv[2]
    m = Model(folder)
    if kind == "decoder":
        out = decoder(m, [int(t) for t in sys.argv[3].split(",")])
    elif kind == "encoder":
        out = encoder(m, [int(t) for t in sys.argv[3].split(",")])
    elif kind == "gemma":
        image = None
        if len(sys.argv) > 4:
            w, h = int(sys.argv[5]), int(sys.argv[6])
            with open(sys.argv[4], "rb") as f:
                image = (np.frombuffer(f.read(), dtype=np.uint8), w, h)
        out = gemma(m, [int(t) for t in sys.argv[3].split(",")], image)
    elif kind == "gemma_size":
        out = gemma_size(m.config["vision_config"], int(sys.argv[3]), int(sys.argv[4]))
    elif kind == "linear":
        out = m.linear(sys.argv[3], np.array([float(v) for v in sys.argv[4].split(",")]))
    else:
        raise SystemExit("unknown kind " + kind)
    print(json.dumps([float(v) for v in out]))


if __name__ == "__main__":
    main()
