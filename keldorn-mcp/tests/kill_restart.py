#!/usr/bin/env python3
"""Kills the real vizidozir-ive program with SIGKILL at random points, restarts it and
checks that nothing acknowledged was lost. One database holds an encrypted and a
plaintext region; each round serves one of them over stdio (mock embedder), lists the
region and compares it with what the earlier rounds were told, then remembers batches,
forgets atoms by id and evicts batches by payload until it is killed, at a random
moment during those calls or, in some rounds, during the start-up itself.

After every restart:
- every atom of an acknowledged batch, and every atom an earlier restart listed, is
  there unless a forget or evict of it was sent (the open deletes nothing);
- every atom of an acknowledged forget or evict stays gone;
- a batch whose answer the kill cut off is there whole or not at all, and nothing else
  appears.

usage: kill_restart.py <vizidozir-ive> [kills]
The build passes a number of kills that keeps the run short (40, fewer under the
sanitizers); KELDORN_CRASH_KILLS sets another for a longer run by hand, such as 1000.
A failure prints its seed; KELDORN_CRASH_SEED repeats that run's random choices (the
moments of the kills still vary with the machine's speed).
"""
import json
import os
import random
import select
import signal
import subprocess
import sys
import tempfile
import time

BINARY = sys.argv[1]
KILLS = int(os.environ.get("KELDORN_CRASH_KILLS") or (sys.argv[2] if len(sys.argv) > 2 else 40))
SEED = int(os.environ.get("KELDORN_CRASH_SEED") or random.SystemRandom().randrange(1 << 32))
REGIONS = {"vault": "encrypted", "notes": "plaintext"}
CALL_TIMEOUT = 120.0
# Regions are kept about this size, so that listing them each round stays cheap.
TARGET_ATOMS = 400


class Failure(Exception):
    pass


class Server:
    """One running program: JSON-RPC lines in on stdin, out on stdout."""

    def __init__(self, db, region, stderr_path):
        env = dict(os.environ)
        env["KELDORN_KEY"] = "kill and restart passphrase"
        self.stderr = open(stderr_path, "wb")
        self.proc = subprocess.Popen(
            [BINARY, "--db", db, "--embedder", "mock", "--region", region, "--region-mode",
             REGIONS[region], "--tool-rate-limit", "1000000"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr, env=env)
        self.buffer = b""
        self.answers = {}
        self.next_id = 1

    def _write(self, message):
        try:
            self.proc.stdin.write(json.dumps(message).encode() + b"\n")
            self.proc.stdin.flush()
        except BrokenPipeError:
            raise Failure(f"the program ended by itself: status {self.proc.wait()}")

    def send(self, method, params):
        id_ = self.next_id
        self.next_id += 1
        self._write({"jsonrpc": "2.0", "id": id_, "method": method, "params": params})
        return id_

    def notify(self, method):
        self._write({"jsonrpc": "2.0", "method": method})

    def _take_lines(self):
        while b"\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\n", 1)
            message = json.loads(line)
            if "id" in message:
                self.answers[message["id"]] = message

    def wait(self, id_, deadline):
        """The answer to `id_`, or None when `deadline` (monotonic) comes first."""
        while id_ not in self.answers:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.proc.stdout.fileno(), 1 << 20)
            if not chunk:
                raise Failure(f"the program ended by itself: status {self.proc.wait()}")
            self.buffer += chunk
            self._take_lines()
        return self.answers.pop(id_)

    def kill(self):
        """SIGKILL; the answers written before it still count as given."""
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        while select.select([self.proc.stdout], [], [], CALL_TIMEOUT)[0]:
            chunk = os.read(self.proc.stdout.fileno(), 1 << 20)
            if not chunk:
                break
            self.buffer += chunk
        self.buffer = self.buffer[:self.buffer.rfind(b"\n") + 1]
        self._take_lines()
        self.proc.stdin.close()
        self.proc.stdout.close()
        self.stderr.close()

    def start(self, deadline):
        """Initializes the session; False when the deadline came first."""
        init = self.send("initialize", {"protocolVersion": "2025-11-25", "capabilities": {},
                                        "clientInfo": {"name": "kill-restart", "version": "1"}})
        if self.wait(init, deadline) is None:
            return False
        self.notify("notifications/initialized")
        return True


def tool_result(answer, name):
    if answer is None:
        raise Failure(f"{name} was not answered in {CALL_TIMEOUT:.0f} s")
    if "error" in answer:
        raise Failure(f"{name}: {answer['error']}")
    result = answer["result"]
    if result.get("isError"):
        raise Failure(f"{name}: {result['content'][0]['text']}")
    return result["structuredContent"]


class RegionModel:
    """What the rounds know of one region."""

    def __init__(self, name):
        self.name = name
        self.present = {}  # id -> (batch, item): stored for certain
        self.forgotten = set()  # ids an acknowledged forget or evict removed
        self.maybe_gone = set()  # ids of a forget or evict the kill cut off
        self.maybe_batch = None  # (batch, size) of a batch the kill cut off

    def check_listing(self, listed):
        """Compares a restart's listing (id -> (batch, item)) and takes it as the truth."""
        lost = sorted(set(self.present) - set(listed) - self.maybe_gone)
        if lost:
            raise Failure(f"region {self.name}: {len(lost)} stored atoms lost, ids {lost[:20]}")
        back = sorted(self.forgotten & set(listed))
        if back:
            raise Failure(f"region {self.name}: forgotten atoms are back, ids {back[:20]}")
        unknown = {}
        for id_, mark in listed.items():
            if id_ in self.present:
                if self.present[id_] != mark:
                    raise Failure(f"region {self.name}: atom {id_} reads {mark}, "
                                  f"stored as {self.present[id_]}")
            else:
                unknown[id_] = mark
        if unknown:
            batch, size = self.maybe_batch or (None, 0)
            if any(mark[0] != batch for mark in unknown.values()):
                raise Failure(f"region {self.name}: atoms nobody stored: {unknown}")
            if len(unknown) != size:
                raise Failure(f"region {self.name}: batch {batch} is half there: "
                              f"{len(unknown)} of {size} atoms")
        self.forgotten |= self.maybe_gone - set(listed)
        self.present = dict(listed)
        self.maybe_gone = set()
        self.maybe_batch = None


def list_region(server, name):
    listed = {}
    after = None
    while True:
        args = {"limit": 500}
        if after is not None:
            args["after_id"] = after
        page = tool_result(server.wait(server.send("tools/call", {
            "name": "mem_fetch", "arguments": args}), time.monotonic() + CALL_TIMEOUT),
            "mem_fetch")
        for atom in page["atoms"]:
            payload = atom["payload"]
            listed[atom["id"]] = (payload["batch"], payload["item"])
        after = page["next_after_id"]
        if after is None:
            return listed


class Rounds:
    def __init__(self, scratch):
        self.random = random.Random(SEED)
        self.db = os.path.join(scratch, "memory.db")
        self.stderr_path = os.path.join(scratch, "stderr.txt")
        self.models = {name: RegionModel(name) for name in REGIONS}
        self.next_batch = 0
        self.startup_seconds = 1.0
        self.kills = 0
        self.acknowledged = {"mem_remember_batch": 0, "mem_forget": 0, "mem_evict": 0}
        # Where the kills landed: in the start-up, or with a call of each tool unanswered.
        self.killed_in = {"start-up": 0, "mem_remember_batch": 0, "mem_forget": 0,
                          "mem_evict": 0}

    def serve(self, name):
        return Server(self.db, name, self.stderr_path)

    def start_and_check(self, name):
        server = self.serve(name)
        began = time.monotonic()
        if not server.start(began + CALL_TIMEOUT):
            raise Failure("the program did not answer initialize")
        self.startup_seconds = time.monotonic() - began
        try:
            self.models[name].check_listing(list_region(server, name))
        except Failure:
            server.kill()
            raise
        return server

    def kill_during_startup(self):
        name = self.random.choice(list(REGIONS))
        server = self.serve(name)
        deadline = time.monotonic() + self.random.uniform(0, self.startup_seconds * 1.2)
        server.start(deadline)
        server.kill()
        self.kills += 1
        self.killed_in["start-up"] += 1

    def operate_until_killed(self):
        name = self.random.choice(list(REGIONS))
        model = self.models[name]
        server = self.start_and_check(name)
        deadline = time.monotonic() + self.random.uniform(0, 0.4)
        while True:
            op, args, targets = self.next_call(model)
            id_ = server.send("tools/call", {"name": op, "arguments": args})
            if op == "mem_remember_batch":
                model.maybe_batch = (self.next_batch - 1, len(args["atoms"]))
            else:
                model.maybe_gone = set(targets)
            answer = server.wait(id_, deadline)
            if answer is None:
                server.kill()
                self.kills += 1
                answer = server.answers.pop(id_, None)
                if answer is not None:
                    self.acknowledge(model, op, args, targets, answer)
                else:
                    self.killed_in[op] += 1
                return
            self.acknowledge(model, op, args, targets, answer)

    def next_call(self, model):
        batches = sorted({mark[0] for mark in model.present.values()})
        choice = self.random.random()
        if not model.present or (choice < 0.6 and len(model.present) < TARGET_ATOMS):
            batch = self.next_batch
            self.next_batch += 1
            size = self.random.choice([1, 2, 5, 20, 60])
            atoms = [{"text": f"{model.name} batch {batch} item {i} of the kill test",
                      "idempotency_key": f"{model.name}-{batch}-{i}",
                      "payload": {"batch": batch, "item": i}} for i in range(size)]
            return "mem_remember_batch", {"atoms": atoms}, []
        if choice < 0.8:
            ids = self.random.sample(sorted(model.present), min(len(model.present),
                                                               self.random.randint(1, 4)))
            return "mem_forget", {"ids": ids}, ids
        batch = self.random.choice(batches)
        targets = [id_ for id_, mark in model.present.items() if mark[0] == batch]
        return "mem_evict", {"policy": "predicate_match", "predicate": {"batch": batch}}, targets

    def acknowledge(self, model, op, args, targets, answer):
        result = tool_result(answer, op)
        self.acknowledged[op] += 1
        if op == "mem_remember_batch":
            batch = args["atoms"][0]["payload"]["batch"]
            for item, outcome in enumerate(result["results"]):
                if not outcome["inserted"]:
                    raise Failure(f"batch {batch} was already stored")
                model.present[outcome["id"]] = (batch, item)
            model.maybe_batch = None
            return
        removed = result["rowsDeleted"] if op == "mem_forget" else result["removed"]
        if removed != len(targets):
            raise Failure(f"{op} {args} removed {removed} atoms, not {len(targets)}")
        for id_ in targets:
            del model.present[id_]
        model.forgotten |= set(targets)
        model.maybe_gone = set()

    def run(self):
        for name in REGIONS:
            server = self.start_and_check(name)
            server.kill()
        while self.kills < KILLS:
            if self.random.random() < 0.2:
                self.kill_during_startup()
            else:
                self.operate_until_killed()
        for name in REGIONS:
            server = self.start_and_check(name)
            server.kill()


def main():
    with tempfile.TemporaryDirectory() as scratch:
        rounds = Rounds(scratch)
        try:
            rounds.run()
        except Failure as failure:
            print(f"FAILED after {rounds.kills} kills (seed {SEED}; rerun with "
                  f"KELDORN_CRASH_SEED={SEED}): {failure}")
            with open(rounds.stderr_path, "rb") as f:
                print("the last program's stderr:\n" + f.read().decode(errors="replace"))
            return 1
        sizes = {name: len(model.present) for name, model in rounds.models.items()}
        print(f"{rounds.kills} kills, seed {SEED}; killed in {rounds.killed_in}; acknowledged "
              f"calls {rounds.acknowledged}; atoms at the end {sizes}")
        return 0


if __name__ == "__main__":
    sys.exit(main())
