#!/usr/bin/env python3
"""Reference math of the hybrid vision-language model, in plain numpy, written from the
model's equations (whole sequence at once, the recurrence in its plain step-by-step form).

  hybrid_reference.py text <model folder> <comma-separated token ids>
      → JSON list: logits after the last token, positions 0, 1, 2, ...
  hybrid_reference.py vision <model folder> <rgb file> <width> <height>
      → JSON list: the image's rows in the text width, flattened
  hybrid_reference.py image <model folder> <comma-separated token ids> <rgb file> <width> <height>
      → JSON list: logits after the last token, the image's rows in place of its placeholder
        tokens and the multimodal positions
"""
import json
import math
import sys

import numpy as np

from runtime_reference import Model, attention, rms_norm, silu

TEXT = "language_model.model."
VISION = "vision_tower."


def sigmoid(x):
    return 1 / (1 + np.exp(-x))


def softplus(x):
    return np.log1p(np.exp(x))


def gelu_tanh(x):
    return 0.5 * x * (1 + np.tanh(np.sqrt(2 / np.pi) * (x + 0.044715 * x ** 3)))


def gelu_erf(x):
    return np.array([0.5 * v * (1 + math.erf(v / math.sqrt(2))) for v in x.ravel()]).reshape(x.shape)


def layer_norm(x, w, b, eps=1e-6):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + eps) * w + b


def text_config(m):
    return m.config.get("text_config", m.config)


def positions_for(ids, image_token, grid):
    """Rows of (t, h, w): text advances by one; an image's tokens take (s, s + row, s + col)
    and the text after it continues at s + max(height, width)."""
    out, p, i = [], 0, 0
    while i < len(ids):
        if image_token is not None and ids[i] == image_token:
            gh, gw = grid
            for r in range(gh):
                for c in range(gw):
                    out.append((p, p + r, p + c))
            p += max(gh, gw)
            i += gh * gw
        else:
            out.append((p, p, p))
            p += 1
            i += 1
    return np.array(out, dtype=np.float64)


def mrope(x, pos, c):
    # x: [n, heads, d]; rotate-half on the first rotary dims; pair j turns by t, h or w.
    rp = c.get("rope_parameters", c)
    d = x.shape[-1]
    rot = int(round(rp["partial_rotary_factor"] * d))
    half = rot // 2
    sec = rp["mrope_section"]
    comp = np.zeros(half, dtype=int)
    for j in range(half):
        if j % 3 == 1 and j < 3 * sec[1]:
            comp[j] = 1
        elif j % 3 == 2 and j < 3 * sec[2]:
            comp[j] = 2
    inv = rp["rope_theta"] ** (-np.arange(half) * 2.0 / rot)
    ang = pos[:, comp] * inv[None, :]
    cos, sin = np.cos(ang)[:, None, :], np.sin(ang)[:, None, :]
    a, b, rest = x[..., :half], x[..., half:rot], x[..., rot:]
    return np.concatenate([a * cos - b * sin, b * cos + a * sin, rest], axis=-1)


def gated_delta(m, l, h, c):
    n = h.shape[0]
    hk, hv = c["linear_num_key_heads"], c["linear_num_value_heads"]
    dk, dv = c["linear_key_head_dim"], c["linear_value_head_dim"]
    kern = c["linear_conv_kernel_dim"]
    a = l + "linear_attn."
    qkv = m.linear(a + "in_proj_qkv", h)
    z = m.linear(a + "in_proj_z", h).reshape(n, hv, dv)
    b = m.linear(a + "in_proj_b", h)
    alpha = m.linear(a + "in_proj_a", h)
    w = m.vec(a + "conv1d.weight").reshape(qkv.shape[1], kern)
    padded = np.concatenate([np.zeros((kern - 1, qkv.shape[1])), qkv], axis=0)
    conv = np.stack([(padded[t:t + kern] * w.T).sum(axis=0) for t in range(n)])
    conv = silu(conv)
    q = conv[:, :hk * dk].reshape(n, hk, dk)
    k = conv[:, hk * dk:2 * hk * dk].reshape(n, hk, dk)
    v = conv[:, 2 * hk * dk:].reshape(n, hv, dv)
    q = q / np.sqrt((q * q).mean(axis=-1, keepdims=True) + 1e-6) / dk
    k = k / np.sqrt((k * k).mean(axis=-1, keepdims=True) + 1e-6) / np.sqrt(dk)
    beta = sigmoid(b)
    g = np.exp(-np.exp(m.vec(a + "A_log")) * softplus(alpha + m.vec(a + "dt_bias")))
    y = np.zeros((n, hv, dv))
    for head in range(hv):
        kh = head // (hv // hk)
        S = np.zeros((dv, dk))
        for t in range(n):
            S = g[t, head] * S
            kv = S @ k[t, kh]
            delta = (v[t, head] - kv) * beta[t, head]
            S = S + np.outer(delta, k[t, kh])
            y[t, head] = S @ q[t, kh]
    y = rms_norm(y, m.vec(a + "norm.weight"), c["rms_norm_eps"]) * silu(z)
    return m.linear(a + "out_proj", y.reshape(n, hv * dv))


def gated_attention(m, l, h, pos, c):
    n = h.shape[0]
    heads, kvh, d = c["num_attention_heads"], c["num_key_value_heads"], c["head_dim"]
    eps = c["rms_norm_eps"]
    a = l + "self_attn."
    qg = m.linear(a + "q_proj", h).reshape(n, heads, 2 * d)
    q, gate = qg[..., :d], qg[..., d:]
    k = m.linear(a + "k_proj", h).reshape(n, kvh, d)
    v = m.linear(a + "v_proj", h).reshape(n, kvh, d)
    q = rms_norm(q, m.vec(a + "q_norm.weight"), eps)
    k = rms_norm(k, m.vec(a + "k_norm.weight"), eps)
    q, k = mrope(q, pos, c), mrope(k, pos, c)
    out = attention(q, k, v, 1 / np.sqrt(d), np.tril(np.ones((n, n), dtype=bool)))
    out = out * sigmoid(gate)
    return m.linear(a + "o_proj", out.reshape(n, heads * d))


def decoder(m, ids, pos, image_rows=None):
    c = text_config(m)
    eps = c["rms_norm_eps"]
    x = m.weight(TEXT + "embed_tokens")[ids]
    if image_rows is not None:
        where = np.nonzero(np.array(ids) == m.config["image_token_id"])[0]
        x[where] = image_rows
    for i, kind in enumerate(c["layer_types"]):
        l = TEXT + "layers.%d." % i
        h = rms_norm(x, m.vec(l + "input_layernorm.weight"), eps)
        x = x + (gated_delta(m, l, h, c) if kind == "linear_attention" else gated_attention(m, l, h, pos, c))
        h = rms_norm(x, m.vec(l + "post_attention_layernorm.weight"), eps)
        x = x + m.linear(l + "mlp.down_proj", silu(m.linear(l + "mlp.gate_proj", h)) * m.linear(l + "mlp.up_proj", h))
    h = rms_norm(x[-1], m.vec(TEXT + "norm.weight"), eps)
    return m.weight(TEXT + "embed_tokens") @ h


def vision(m, rgb_path, width, height):
    vc = m.config["vision_config"]
    ps, tp, ms, dim, heads = vc["patch_size"], vc["temporal_patch_size"], vc["spatial_merge_size"], vc["hidden_size"], vc["num_heads"]
    img = np.fromfile(rgb_path, dtype=np.uint8).reshape(height, width, 3).astype(np.float64)
    img = (img / 255.0 - 0.5) / 0.5
    gh, gw = height // ps, width // ps
    rows, cols, patches = [], [], []
    for by in range(gh // ms):
        for bx in range(gw // ms):
            for my in range(ms):
                for mx in range(ms):
                    r, cc = by * ms + my, bx * ms + mx
                    block = img[r * ps:(r + 1) * ps, cc * ps:(cc + 1) * ps, :]   # [y, x, c]
                    patches.append(np.stack([block] * tp).ravel())            # (t, y, x, c)
                    rows.append(r)
                    cols.append(cc)
    rows, cols = np.array(rows), np.array(cols)
    w = m.vec(VISION + "patch_embed.proj.weight").reshape(dim, -1)
    x = np.array(patches) @ w.T + m.vec(VISION + "patch_embed.proj.bias")
    # Position table resampled bilinearly to the grid, corners on corners.
    table = m.vec(VISION + "pos_embed.weight")
    side = int(round(math.sqrt(table.shape[0])))
    table = table.reshape(side, side, dim)
    fy = rows * (side - 1) / (gh - 1) if gh > 1 else np.zeros(len(rows))
    fx = cols * (side - 1) / (gw - 1) if gw > 1 else np.zeros(len(cols))
    y0, x0 = np.floor(fy).astype(int), np.floor(fx).astype(int)
    y1, x1 = np.minimum(y0 + 1, side - 1), np.minimum(x0 + 1, side - 1)
    dy, dx = (fy - y0)[:, None], (fx - x0)[:, None]
    x = x + table[y0, x0] * (1 - dy) * (1 - dx) + table[y0, x1] * (1 - dy) * dx + table[y1, x0] * dy * (1 - dx) + table[y1, x1] * dy * dx
    # 2-D rotary: a quarter of the head turns by the row, the next quarter by the column.
    hd = dim // heads
    inv = 10000.0 ** (-np.arange(0, hd // 2, 2) / (hd // 2))
    ang = np.concatenate([rows[:, None] * inv[None, :], cols[:, None] * inv[None, :]], axis=1)
    cos, sin = np.cos(ang)[:, None, :], np.sin(ang)[:, None, :]

    def rot(t):
        a, b = t[..., :hd // 2], t[..., hd // 2:]
        return np.concatenate([a * cos - b * sin, b * cos + a * sin], axis=-1)

    n = x.shape[0]
    act = gelu_tanh if vc["hidden_act"] == "gelu_pytorch_tanh" else gelu_erf
    for i in range(vc["depth"]):
        b = VISION + "blocks.%d." % i
        h = layer_norm(x, m.vec(b + "norm1.weight"), m.vec(b + "norm1.bias"))
        qkv = m.linear(b + "attn.qkv", h).reshape(n, 3, heads, hd)
        q, k, v = rot(qkv[:, 0]), rot(qkv[:, 1]), qkv[:, 2]
        a = attention(q, k, v, 1 / np.sqrt(hd), np.ones((n, n), dtype=bool)).reshape(n, dim)
        x = x + m.linear(b + "attn.proj", a)
        h = layer_norm(x, m.vec(b + "norm2.weight"), m.vec(b + "norm2.bias"))
        x = x + m.linear(b + "mlp.linear_fc2", act(m.linear(b + "mlp.linear_fc1", h)))
    h = layer_norm(x, m.vec(VISION + "merger.norm.weight"), m.vec(VISION + "merger.norm.bias")).reshape(n // (ms * ms), -1)
    out = m.linear(VISION + "merger.linear_fc2", gelu_erf(m.linear(VISION + "merger.linear_fc1", h)))
    return out, (gh // ms, gw // ms)


def main():
    kind, folder = sys.argv[1], sys.argv[2]
    m = Model(folder)
    if kind == "text":
        ids = [int(t) for t in sys.argv[3].split(",")]
        out = decoder(m, ids, positions_for(ids, None, None))
    elif kind == "vision":
        out, _ = vision(m, sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
        out = out.ravel()
    elif kind == "image":
        ids = [int(t) for t in sys.argv[3].split(",")]
        rows, grid = vision(m, sys.argv[4], int(sys.argv[5]), int(sys.argv[6]))
        out = decoder(m, ids, positions_for(ids, m.config["image_token_id"], grid), rows)
    else:
        raise SystemExit("unknown kind " + kind)
    print(json.dumps([float(v) for v in out]))


if __name__ == "__main__":
    main()
