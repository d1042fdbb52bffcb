#!/usr/bin/env python3
"""Reference math for the runtime tests, in plain numpy.

  runtime_reference.py decoder <model folder> <comma-separated token ids>
      → JSON list: logits after the last token (dense decoder, causal, full sequence at once)
  runtime_reference.py encoder <model folder> <comma-separated token ids>
      → JSON list: the pooled, projected, L2-normalised embedding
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


def main():
    kind, folder = sys.argv[1], sys.argv[2]
    m = Model(folder)
    if kind == "decoder":
        out = decoder(m, [int(t) for t in sys.argv[3].split(",")])
    elif kind == "encoder":
        out = encoder(m, [int(t) for t in sys.argv[3].split(",")])
    elif kind == "linear":
        out = m.linear(sys.argv[3], np.array([float(v) for v in sys.argv[4].split(",")]))
    else:
        raise SystemExit("unknown kind " + kind)
    print(json.dumps([float(v) for v in out]))


if __name__ == "__main__":
    main()
