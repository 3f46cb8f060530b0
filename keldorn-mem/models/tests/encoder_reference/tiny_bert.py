#!/usr/bin/env python3
"""Writes a seeded BERT model and the outputs an independent numpy forward pass gives.

Usage: tiny_bert.py DIR [--layers N --hidden H --heads A --intermediate I --vocab V
                         --positions P --seed S --weights-only]

Writes into DIR: config.json; model.safetensors (f32, tensors rooted at "embeddings."
and "encoder."); model_f16.safetensors (the same values stored as f16); and
model_bert.safetensors (f32, rooted at "bert.", with the pooler and a 1 x H
classifier), and model_no_classifier.safetensors without the classifier. All weights
are f16-representable, so the f32 and f16 files hold the same model. Unless
--weights-only, it reads DIR/cases.txt, one case per line:
  embed ID ID ...              a single text's token ids (type ids 0)
  pair ID ID ... ; TYPE TYPE ...  a pair's token ids and type ids
and writes DIR/golden.txt, one line per case: for embed cases
  "mean v..", "cls v..", "mean_normalized v..", "cls_normalized v.." (four lines),
for pair cases "logit v". The forward pass follows the published BERT definition in
float64, one unpadded sequence at a time. With --architecture modernbert it writes a
seeded 3-layer ModernBERT instead (config.json, model.safetensors rooted at "model.",
model_unrooted.safetensors without that root) and golden.txt for the embed cases, the
forward pass following the published ModernBERT definition. With --time-batch it writes nothing and
prints the seconds numpy's batched f32 forward pass takes (the benchmark's peer).
"""
import argparse
import json
import math
import os
import struct
import sys

import numpy as np


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("dir")
    p.add_argument("--layers", type=int, default=2)
    p.add_argument("--hidden", type=int, default=32)
    p.add_argument("--heads", type=int, default=4)
    p.add_argument("--intermediate", type=int, default=64)
    p.add_argument("--vocab", type=int, default=40)
    p.add_argument("--positions", type=int, default=512)
    p.add_argument("--seed", type=int, default=20261216)
    p.add_argument("--weights-only", action="store_true")
    p.add_argument("--time-batch", type=int, default=0,
                   help="instead of cases, time numpy's f32 forward pass over a batch of 16 "
                        "sequences of this many tokens and print seconds per batch")
    p.add_argument("--repeats", type=int, default=3)
    p.add_argument("--architecture", choices=("bert", "modernbert"), default="bert")
    return p.parse_args()


def make_weights(a):
    rng = np.random.default_rng(a.seed)
    h, i = a.hidden, a.intermediate

    def normal(shape, scale):
        # Rounded through f16 so that the f16 file stores exactly these values.
        return (rng.standard_normal(shape) * scale).astype(np.float16).astype(np.float64)

    w = {
        "embeddings.word_embeddings.weight": normal((a.vocab, h), 0.5),
        "embeddings.position_embeddings.weight": normal((a.positions, h), 0.1),
        "embeddings.token_type_embeddings.weight": normal((2, h), 0.3),
        "embeddings.LayerNorm.weight": 1.0 + normal((h,), 0.1),
        "embeddings.LayerNorm.bias": normal((h,), 0.1),
    }
    for n in range(a.layers):
        at = f"encoder.layer.{n}"
        for part in ("attention.self.query", "attention.self.key", "attention.self.value",
                     "attention.output.dense"):
            w[f"{at}.{part}.weight"] = normal((h, h), 0.5 / math.sqrt(h) * 2)
            w[f"{at}.{part}.bias"] = normal((h,), 0.1)
        for norm in ("attention.output.LayerNorm", "output.LayerNorm"):
            w[f"{at}.{norm}.weight"] = 1.0 + normal((h,), 0.1)
            w[f"{at}.{norm}.bias"] = normal((h,), 0.1)
        w[f"{at}.intermediate.dense.weight"] = normal((i, h), 1.0 / math.sqrt(h))
        w[f"{at}.intermediate.dense.bias"] = normal((i,), 0.1)
        w[f"{at}.output.dense.weight"] = normal((h, i), 1.0 / math.sqrt(i))
        w[f"{at}.output.dense.bias"] = normal((h,), 0.1)
    for k in w:
        w[k] = w[k].astype(np.float16).astype(np.float64)
    head = {
        "bert.pooler.dense.weight": normal((h, h), 1.0 / math.sqrt(h)),
        "bert.pooler.dense.bias": normal((h,), 0.1),
        "classifier.weight": normal((1, h), 1.0),
        "classifier.bias": normal((1,), 0.1),
    }
    return w, head


def write_safetensors(path, tensors, dtype):
    header, blobs, at = {}, [], 0
    for name, value in tensors.items():
        data = np.ascontiguousarray(value.astype(dtype)).tobytes()
        header[name] = {"dtype": "F32" if dtype == np.float32 else "F16",
                        "shape": list(value.shape), "data_offsets": [at, at + len(data)]}
        blobs.append(data)
        at += len(data)
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * ((8 - len(text) % 8) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for b in blobs:
            f.write(b)


def write_config(path, a):
    config = {
        "architectures": ["BertModel"], "model_type": "bert", "vocab_size": a.vocab,
        "hidden_size": a.hidden, "num_hidden_layers": a.layers,
        "num_attention_heads": a.heads, "intermediate_size": a.intermediate,
        "hidden_act": "gelu", "hidden_dropout_prob": 0.1,
        "attention_probs_dropout_prob": 0.1, "max_position_embeddings": a.positions,
        "type_vocab_size": 2, "initializer_range": 0.02, "layer_norm_eps": 1e-12,
        "pad_token_id": 0, "position_embedding_type": "absolute", "use_cache": True,
        "classifier_dropout": None, "torch_dtype": "float32",
    }
    with open(path, "w") as f:
        json.dump(config, f, indent=2)


_erf = np.vectorize(math.erf)


def layer_norm(x, gamma, beta, eps=1e-12):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + eps) * gamma + beta


def dense(w, name, x):
    return x @ w[name + ".weight"].T + w[name + ".bias"]


def encode(w, a, ids, types):
    """The last hidden states of one sequence, float64."""
    ids, types = np.array(ids), np.array(types)
    n, h, heads = len(ids), a.hidden, a.heads
    d = h // heads
    x = (w["embeddings.word_embeddings.weight"][ids]
         + w["embeddings.position_embeddings.weight"][np.arange(n)]
         + w["embeddings.token_type_embeddings.weight"][types])
    x = layer_norm(x, w["embeddings.LayerNorm.weight"], w["embeddings.LayerNorm.bias"])
    for layer in range(a.layers):
        at = f"encoder.layer.{layer}"
        q, k, v = (dense(w, f"{at}.attention.self.{p}", x).reshape(n, heads, d).transpose(1, 0, 2)
                   for p in ("query", "key", "value"))
        scores = q @ k.transpose(0, 2, 1) / math.sqrt(d)
        scores = np.exp(scores - scores.max(axis=-1, keepdims=True))
        probs = scores / scores.sum(axis=-1, keepdims=True)
        context = (probs @ v).transpose(1, 0, 2).reshape(n, h)
        attended = layer_norm(dense(w, f"{at}.attention.output.dense", context) + x,
                              w[f"{at}.attention.output.LayerNorm.weight"],
                              w[f"{at}.attention.output.LayerNorm.bias"])
        inner = dense(w, f"{at}.intermediate.dense", attended)
        inner = 0.5 * inner * (1.0 + _erf(inner / math.sqrt(2.0)))
        x = layer_norm(dense(w, f"{at}.output.dense", inner) + attended,
                       w[f"{at}.output.LayerNorm.weight"], w[f"{at}.output.LayerNorm.bias"])
    return x


def unit(v):
    return v / max(np.sqrt((v * v).sum()), 1e-12)


def line(name, values):
    return name + " " + " ".join(repr(float(v)) for v in values) + "\n"


def erf_f32(x):
    # Abramowitz and Stegun 7.1.26 in numpy's own element-wise operations: numpy has no
    # erf, and a Python-level loop would measure the interpreter instead.
    sign = np.sign(x)
    a = np.abs(x)
    t = 1.0 / (1.0 + 0.3275911 * a)
    y = 1.0 - (((((1.061405429 * t - 1.453152027) * t) + 1.421413741) * t - 0.284496736) * t
               + 0.254829592) * t * np.exp(-a * a)
    return sign * y


def time_batches(w, a):
    """Seconds per forward pass of 16 sequences of a.time_batch tokens, f32, batched."""
    import time
    f = {k: v.astype(np.float32) for k, v in w.items()}
    b, n, h, heads = 16, a.time_batch, a.hidden, a.heads
    d = h // heads
    rng = np.random.default_rng(1)
    ids = rng.integers(0, a.vocab, size=(b, n))
    mask = np.zeros((b, 1, 1, n), dtype=np.float32)

    def forward():
        x = (f["embeddings.word_embeddings.weight"][ids]
             + f["embeddings.position_embeddings.weight"][np.arange(n)]
             + f["embeddings.token_type_embeddings.weight"][0])
        x = layer_norm(x, f["embeddings.LayerNorm.weight"], f["embeddings.LayerNorm.bias"])
        for layer in range(a.layers):
            at = f"encoder.layer.{layer}"
            q, k, v = (dense(f, f"{at}.attention.self.{p}", x).reshape(b, n, heads, d)
                       .transpose(0, 2, 1, 3) for p in ("query", "key", "value"))
            scores = q @ k.transpose(0, 1, 3, 2) / np.float32(math.sqrt(d)) + mask
            scores = np.exp(scores - scores.max(axis=-1, keepdims=True))
            probs = scores / scores.sum(axis=-1, keepdims=True)
            context = (probs @ v).transpose(0, 2, 1, 3).reshape(b, n, h)
            attended = layer_norm(dense(f, f"{at}.attention.output.dense", context) + x,
                                  f[f"{at}.attention.output.LayerNorm.weight"],
                                  f[f"{at}.attention.output.LayerNorm.bias"])
            inner = dense(f, f"{at}.intermediate.dense", attended)
            inner = 0.5 * inner * (1.0 + erf_f32(inner * np.float32(1.0 / math.sqrt(2.0))))
            x = layer_norm(dense(f, f"{at}.output.dense", inner) + attended,
                           f[f"{at}.output.LayerNorm.weight"], f[f"{at}.output.LayerNorm.bias"])
        pooled = x.mean(axis=1)
        return pooled / np.sqrt((pooled * pooled).sum(axis=-1, keepdims=True))

    forward()
    best = float("inf")
    for _ in range(a.repeats):
        start = time.perf_counter()
        forward()
        best = min(best, time.perf_counter() - start)
    print(best)


MODERN = {"layers": 3, "intermediate": 48, "global_every": 2, "local_attention": 4,
          "global_theta": 160000.0, "local_theta": 10000.0, "eps": 1e-5}


def make_modern_weights(a):
    rng = np.random.default_rng(a.seed + 1)
    h, i = a.hidden, MODERN["intermediate"]

    def normal(shape, scale):
        return (rng.standard_normal(shape) * scale).astype(np.float16).astype(np.float64)

    w = {"model.embeddings.tok_embeddings.weight": normal((a.vocab, h), 0.5),
         "model.embeddings.norm.weight": 1.0 + normal((h,), 0.1)}
    for n in range(MODERN["layers"]):
        at = f"model.layers.{n}"
        if n > 0:
            w[f"{at}.attn_norm.weight"] = 1.0 + normal((h,), 0.1)
        w[f"{at}.attn.Wqkv.weight"] = normal((3 * h, h), 1.0 / math.sqrt(h))
        w[f"{at}.attn.Wo.weight"] = normal((h, h), 1.0 / math.sqrt(h))
        w[f"{at}.mlp_norm.weight"] = 1.0 + normal((h,), 0.1)
        w[f"{at}.mlp.Wi.weight"] = normal((2 * i, h), 1.0 / math.sqrt(h))
        w[f"{at}.mlp.Wo.weight"] = normal((h, i), 1.0 / math.sqrt(i))
    w["model.final_norm.weight"] = 1.0 + normal((h,), 0.1)
    return w


def write_modern_config(path, a):
    config = {
        "architectures": ["ModernBertModel"], "model_type": "modernbert",
        "vocab_size": a.vocab, "hidden_size": a.hidden, "num_hidden_layers": MODERN["layers"],
        "num_attention_heads": a.heads, "intermediate_size": MODERN["intermediate"],
        "hidden_activation": "gelu", "max_position_embeddings": a.positions,
        "layer_norm_eps": MODERN["eps"], "pad_token_id": 0,
        "global_attn_every_n_layers": MODERN["global_every"],
        "global_rope_theta": MODERN["global_theta"], "local_attention": MODERN["local_attention"],
        "local_rope_theta": MODERN["local_theta"], "classifier_pooling": "mean",
    }
    with open(path, "w") as f:
        json.dump(config, f, indent=2)


def rotary(x, theta):
    """x: (heads, n, d); the rotate-half rotary embedding of positions 0..n-1."""
    n, d = x.shape[1], x.shape[2]
    inv = 1.0 / theta ** (np.arange(0, d, 2) / d)
    freqs = np.outer(np.arange(n), inv)
    emb = np.concatenate([freqs, freqs], axis=-1)
    half = np.concatenate([-x[..., d // 2:], x[..., :d // 2]], axis=-1)
    return x * np.cos(emb) + half * np.sin(emb)


def encode_modern(w, a, ids):
    """The last hidden states of one ModernBERT sequence, float64."""
    n, h, heads, i = len(ids), a.hidden, a.heads, MODERN["intermediate"]
    d = h // heads
    zero = np.zeros(h)
    eps = MODERN["eps"]
    x = layer_norm(w["model.embeddings.tok_embeddings.weight"][np.array(ids)],
                   w["model.embeddings.norm.weight"], zero, eps)
    distance = np.abs(np.arange(n)[:, None] - np.arange(n)[None, :])
    for layer in range(MODERN["layers"]):
        at = f"model.layers.{layer}"
        normed = x if layer == 0 else layer_norm(x, w[f"{at}.attn_norm.weight"], zero, eps)
        qkv = normed @ w[f"{at}.attn.Wqkv.weight"].T
        q, k, v = (qkv[:, p * h:(p + 1) * h].reshape(n, heads, d).transpose(1, 0, 2)
                   for p in range(3))
        is_global = layer % MODERN["global_every"] == 0
        theta = MODERN["global_theta"] if is_global else MODERN["local_theta"]
        q, k = rotary(q, theta), rotary(k, theta)
        scores = q @ k.transpose(0, 2, 1) / math.sqrt(d)
        if not is_global:
            scores = np.where(distance <= MODERN["local_attention"] // 2, scores, -np.inf)
        scores = np.exp(scores - scores.max(axis=-1, keepdims=True))
        probs = scores / scores.sum(axis=-1, keepdims=True)
        context = (probs @ v).transpose(1, 0, 2).reshape(n, h)
        x = x + context @ w[f"{at}.attn.Wo.weight"].T
        u = layer_norm(x, w[f"{at}.mlp_norm.weight"], zero, eps) @ w[f"{at}.mlp.Wi.weight"].T
        gated = 0.5 * u[:, :i] * (1.0 + _erf(u[:, :i] / math.sqrt(2.0))) * u[:, i:]
        x = x + gated @ w[f"{at}.mlp.Wo.weight"].T
    return layer_norm(x, w["model.final_norm.weight"], zero, eps)


def modern_main(a):
    w = make_modern_weights(a)
    write_modern_config(os.path.join(a.dir, "config.json"), a)
    write_safetensors(os.path.join(a.dir, "model.safetensors"), w, np.float32)
    unrooted = {k[len("model."):]: v for k, v in w.items()}
    write_safetensors(os.path.join(a.dir, "model_unrooted.safetensors"), unrooted, np.float32)
    out = []
    with open(os.path.join(a.dir, "cases.txt")) as f:
        for raw in f:
            kind, _, rest = raw.strip().partition(" ")
            if kind != "embed":
                continue
            states = encode_modern(w, a, [int(t) for t in rest.split()])
            mean, cls = states.mean(axis=0), states[0]
            out += [line("mean", mean), line("cls", cls), line("mean_normalized", unit(mean)),
                    line("cls_normalized", unit(cls))]
    with open(os.path.join(a.dir, "golden.txt"), "w") as f:
        f.writelines(out)


def main():
    a = parse_args()
    os.makedirs(a.dir, exist_ok=True)
    if a.architecture == "modernbert":
        modern_main(a)
        return
    w, head = make_weights(a)
    if a.time_batch:
        time_batches(w, a)
        return
    write_config(os.path.join(a.dir, "config.json"), a)
    write_safetensors(os.path.join(a.dir, "model.safetensors"), w, np.float32)
    if a.weights_only:
        return
    write_safetensors(os.path.join(a.dir, "model_f16.safetensors"), w, np.float16)
    rooted = {"bert." + k: v for k, v in w.items()}
    rooted.update({k: v for k, v in head.items() if k.startswith("bert.pooler.")})
    write_safetensors(os.path.join(a.dir, "model_no_classifier.safetensors"), rooted,
                      np.float32)
    rooted.update(head)
    write_safetensors(os.path.join(a.dir, "model_bert.safetensors"), rooted, np.float32)

    out = []
    with open(os.path.join(a.dir, "cases.txt")) as f:
        for raw in f:
            kind, _, rest = raw.strip().partition(" ")
            if kind == "embed":
                ids = [int(t) for t in rest.split()]
                states = encode(w, a, ids, [0] * len(ids))
                mean, cls = states.mean(axis=0), states[0]
                out += [line("mean", mean), line("cls", cls), line("mean_normalized", unit(mean)),
                        line("cls_normalized", unit(cls))]
            elif kind == "pair":
                ids_text, types_text = rest.split(";")
                states = encode(w, a, [int(t) for t in ids_text.split()],
                                [int(t) for t in types_text.split()])
                pooled = np.tanh(dense(head, "bert.pooler.dense", states[0]))
                out.append(line("logit", dense(head, "classifier", pooled)))
            else:
                sys.exit(f"unknown case kind {kind!r}")
    with open(os.path.join(a.dir, "golden.txt"), "w") as f:
        f.writelines(out)


if __name__ == "__main__":
    main()
