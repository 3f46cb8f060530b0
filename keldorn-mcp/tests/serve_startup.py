#!/usr/bin/env python3
"""Starts the real vizidozir-ive program the way a host does and checks what it says:
the command-line and start-up refusals (one stderr line, status 1, nothing on stdout),
a new database created from KELDORN_KEY, a wrong passphrase refused with the file left
as it was, the start-up lines, and an initialize answered over stdio.

usage: serve_startup.py <vizidozir-ive>
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile

BINARY = sys.argv[1]
PREFIX = "vizidozir-ive: "
MOCK_WARNING = (PREFIX + "WARNING mock embedder (dim=256, metric=Cosine) - keyword-only recall, "
                "not semantic. For semantic recall run `vizidozir-ive pull e5-large`, then restart "
                "with --embedder e5-large (or pass --model-dir to a local model).")
failures = []


def run(args, key=None, stdin=b"", env_extra=None):
    env = {k: v for k, v in os.environ.items() if k != "KELDORN_KEY"}
    env["HOME"] = os.environ.get("HOME", "/nonexistent")
    if key is not None:
        env["KELDORN_KEY"] = key
    env.update(env_extra or {})
    return subprocess.run([os.fsencode(BINARY)] + args, input=stdin, capture_output=True, env=env,
                          timeout=60)


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


def expect_refusal(name, args, message, key="secret", stdin=b""):
    done = run(args, key=key, stdin=stdin)
    check(name, done.returncode == 1, f"status {done.returncode}")
    check(name, done.stdout == b"", f"stdout {done.stdout!r}")
    check(name, done.stderr.decode() == PREFIX + message + "\n", f"stderr {done.stderr!r}")


def file_state(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest(), os.stat(path).st_mtime_ns


def initialize_line():
    return json.dumps({"jsonrpc": "2.0", "id": 1, "method": "initialize",
                       "params": {"protocolVersion": "2025-11-25", "capabilities": {},
                                  "clientInfo": {"name": "probe", "version": "1"}}})


with tempfile.TemporaryDirectory() as scratch:
    db = os.path.join(scratch, "memory.db")
    serve = ["--db", db, "--embedder", "mock"]

    expect_refusal("no arguments", [], "--db <path> is required")
    expect_refusal("unknown argument", ["--db=x.db"], "unknown argument: --db=x.db")
    expect_refusal("key unset", serve, "set KELDORN_KEY to the database passphrase", key=None)
    expect_refusal("key empty", serve, "KELDORN_KEY must not be empty", key="")
    check("no file before a passphrase", not os.path.exists(db), "database created")
    non_utf8 = run(serve, key=None, env_extra={"KELDORN_KEY": os.fsdecode(b"\xff\xfe")})
    check("key not UTF-8", non_utf8.stderr.decode() ==
          PREFIX + "set KELDORN_KEY to the database passphrase\n", repr(non_utf8.stderr))
    expect_refusal("option check before the key", ["--db", " ", "--embedder", "mock"],
                   "--db needs a non-empty path", key=None)

    # A model that cannot be loaded leaves no new database behind.
    model_dir = os.path.join(scratch, "no-model")
    failed_load = run(["--db", db, "--embedder", "bge-small", "--model-dir", model_dir], key="secret")
    check("failed load", failed_load.returncode == 1 and
          failed_load.stderr.decode().startswith(PREFIX + f"load embedder 'bge-small' from {model_dir}: "),
          repr(failed_load.stderr))
    check("failed read says why", f"from {model_dir}: embedding backend error: " in
          failed_load.stderr.decode(), repr(failed_load.stderr))
    junk_dir = os.path.join(scratch, "junk-model")
    os.mkdir(junk_dir)
    for name in ("config.json", "tokenizer.json", "model.safetensors"):
        with open(os.path.join(junk_dir, name), "wb") as f:
            f.write(b"not a model")
    junk = run(["--db", db, "--embedder", "bge-small", "--model-dir", junk_dir], key="secret")
    check("junk model refused", junk.returncode == 1 and junk.stderr.decode().startswith(
        PREFIX + f"load embedder 'bge-small' from {junk_dir}: ") and
        junk.stderr.decode().count("\n") == 1, repr(junk.stderr))
    junk_reranker = run(serve + ["--reranker", " ms-marco-minilm ", "--reranker-dir", junk_dir],
                        key="secret")
    check("junk reranker refused", junk_reranker.stderr.decode().startswith(
        PREFIX + f"load reranker 'ms-marco-minilm' from {junk_dir}: "), repr(junk_reranker.stderr))
    check("failed load leaves no file", not os.path.exists(db), "database created")

    # A new database: the mock warning, then the banner; stdout stays empty without input.
    created = run(serve + ["--region", "Work"], key="correct horse")
    lines = created.stderr.decode().splitlines()
    check("create status", created.returncode == 0, f"{created.returncode} {created.stderr!r}")
    check("create lines", lines == [MOCK_WARNING, PREFIX + "serving region 'Work' (encrypted, "
                                    f"embedder=mock) from {db} (MCP stdio)"], repr(lines))
    check("create stdout", created.stdout == b"", repr(created.stdout))
    check("database file", os.path.exists(db) and os.path.exists(db + ".keldorn-keys"), "missing")

    # The region is found under its folded name; the banner keeps the name as given.
    reopened = run(serve + ["--region", "WORK"], key="correct horse")
    check("reopen lines", reopened.returncode == 0 and reopened.stderr.decode().splitlines() == [
        MOCK_WARNING, PREFIX + f"serving region 'WORK' (encrypted, embedder=mock) from {db} (MCP stdio)"],
        repr(reopened.stderr))
    # Without region keys (plaintext mode) the encrypted region's key slot cannot be read.
    other_mode = run(serve + ["--region", "work", "--region-mode", "plaintext"], key="correct horse")
    check("inspect failure", other_mode.returncode == 1 and other_mode.stderr.decode().startswith(
        PREFIX + "inspect region 'work': "), repr(other_mode.stderr))

    # An existing database with a wrong passphrase: refused, the file untouched.
    before = file_state(db)
    wrong = run(serve, key="wrong horse")
    check("wrong passphrase status", wrong.returncode == 1, str(wrong.returncode))
    check("wrong passphrase message",
          wrong.stderr.decode().startswith(PREFIX + f"open database {db}: ") and
          wrong.stderr.decode().count("\n") == 1, repr(wrong.stderr))
    check("wrong passphrase leaves the file", file_state(db) == before, "file changed")

    # Reopened with the right passphrase, plaintext: initialize is answered on stdout.
    served = run(serve + ["--region-mode", "plaintext"], key="correct horse",
                 stdin=(initialize_line() + "\n").encode())
    out = served.stdout.decode().splitlines()
    check("serve status", served.returncode == 0, repr(served.stderr))
    check("serve banner", served.stderr.decode().splitlines()[-1:] ==
          [PREFIX + f"serving region 'default' (plaintext, embedder=mock) from {db} (MCP stdio)"],
          repr(served.stderr))
    check("initialize reply", len(out) == 1 and json.loads(out[0])["result"]["serverInfo"] ==
          {"name": "keldorn-mem", "version": "2.7.0"}, repr(out))

    # While it serves, the process runs its reader, worker and writer threads and no
    # others: no pool of idle library threads competes with start-up.
    serving = subprocess.Popen([os.fsencode(BINARY)] + serve + ["--region-mode", "plaintext"],
                               stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               env=dict(os.environ, KELDORN_KEY="correct horse"))
    serving.stdin.write((initialize_line() + "\n").encode())
    serving.stdin.flush()
    reply = serving.stdout.readline()
    threads = len(os.listdir(f"/proc/{serving.pid}/task"))
    serving.stdin.close()
    serving.wait(timeout=60)
    check("serving threads", b'"serverInfo"' in reply and threads == 3,
          f"{threads} threads, reply {reply!r}")

    # A side key file gone from beside a database whose memories need it: the start is
    # refused naming the file, nothing is erased, and with the file back every memory is
    # found again.
    kept = os.path.join(scratch, "kept.db")
    kept_serve = ["--db", kept, "--embedder", "mock", "--region", "Work"]
    texts = [f"kept memory {i}" for i in range(3)]

    def converse(calls):
        """Serves `kept`, sends each tools/call after the one before has its reply; the
        replies' text and the exit status."""
        serving = subprocess.Popen([os.fsencode(BINARY)] + kept_serve, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   env=dict(os.environ, KELDORN_KEY="correct horse"))
        replies = []
        for line in [initialize_line(), '{"jsonrpc":"2.0","method":"notifications/initialized"}']:
            serving.stdin.write((line + "\n").encode())
        serving.stdin.flush()
        replies.append(serving.stdout.readline().decode())
        for i, (name, arguments) in enumerate(calls):
            serving.stdin.write((json.dumps({"jsonrpc": "2.0", "id": 10 + i, "method": "tools/call",
                                             "params": {"name": name, "arguments": arguments}}) +
                                 "\n").encode())
            serving.stdin.flush()
            replies.append(serving.stdout.readline().decode())
        serving.stdin.close()
        return "".join(replies), serving.wait(timeout=60)

    remembered, status = converse([("mem_remember", {"text": text}) for text in texts])
    check("remember status", status == 0 and remembered.count('"isError":false') == 3,
          repr(remembered))

    def found_texts():
        replies, status = converse([("mem_get", {"ids": [1, 2, 3]})])
        return status, [t for t in texts if t in replies]

    for suffix in (".keldorn-regions", ".keldorn-atomkeys"):
        side = os.path.join(scratch, "kept" + suffix)
        before = {name: file_state(os.path.join(scratch, name))[0]
                  for name in os.listdir(scratch) if name.startswith("kept") and
                  not name.endswith("-audit")}
        os.rename(side, side + ".aside")
        missing = run(kept_serve, key="correct horse", stdin=(initialize_line() + "\n").encode())
        check(f"{suffix} missing status", missing.returncode == 1, repr(missing.stderr))
        check(f"{suffix} missing message", f"'{side}' is missing" in missing.stderr.decode() and
              missing.stderr.decode().count("\n") == 1, repr(missing.stderr))
        check(f"{suffix} missing stdout", missing.stdout == b"", repr(missing.stdout))
        os.rename(side + ".aside", side)
        after = {name: file_state(os.path.join(scratch, name))[0] for name in before}
        check(f"{suffix} missing leaves the files", after == before, "files changed")
        check(f"{suffix} put back", found_texts() == (0, texts), repr(found_texts()))

    # The passphrase is never echoed.
    for done in (created, wrong, served):
        check("key not echoed", b"correct horse" not in done.stderr + done.stdout and
              b"wrong horse" not in done.stderr + done.stdout, repr(done.stderr))

for failure in failures:
    print("FAIL", failure)
print(f"{'FAILED' if failures else 'passed'}: serve start-up")
sys.exit(1 if failures else 0)
