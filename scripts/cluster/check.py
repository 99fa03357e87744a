#!/usr/bin/env python3
"""Compares what the cluster test's clients logged with what the primary holds.

    check.py ROWS STORED --writers LOG... --listeners LOG... [--readers LOG...]

STORED is a file of "ID DT" lines: every archive value the surviving primary
holds. Each writer log has "BLOCK FATE MS" lines (cluster_client write), the
writer's id taken from its file name (writer-ID.log); each listener log has
"ID DT" per event in arrival order; each reader log has "ID DT STANDBY
SERVER MS" per row it read and "aborted MS" per abort of its session.

Checks:
  - a block reported committed is stored whole (no acknowledged block lost);
  - a block reported failed is not stored at all;
  - a block of unknown outcome is stored whole or not at all;
  - every listener received every stored value once, and nothing else, and
    each writer's values in the order they were written (commit order);
  - every row a reader read is stored (a reader, on a standby or not, never
    sees a row that did not commit).
Prints a summary line per check and exits 1 if any fails.
"""
import collections
import os
import re
import sys

FIRST_DT = 1600000000


def main(argv):
    rows = int(argv[1])
    stored_path = argv[2]
    logs = {"--writers": [], "--listeners": [], "--readers": []}
    kind = None
    for arg in argv[3:]:
        if arg in logs:
            kind = arg
        else:
            logs[kind].append(arg)
    writer_logs, listener_logs = logs["--writers"], logs["--listeners"]

    stored = set()
    with open(stored_path) as f:
        for line in f:
            if line.strip():
                i, dt = line.split()
                stored.add((int(i), int(dt)))

    failures = []
    fates = collections.Counter()
    fate_of = {}  # (writer, block) -> its last reported fate
    expected_present = set()
    for path in writer_logs:
        writer = int(re.search(r"writer-(\d+)\.log$", path).group(1))
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) < 2:
                    continue
                block, fate = int(parts[0]), parts[1]
                fates[fate] += 1
                fate_of[(writer, block)] = fate
                keys = {(writer, FIRST_DT + block * rows + r) for r in range(rows)}
                present = len(keys & stored)
                if fate == "committed" and present != rows:
                    failures.append(f"writer {writer} block {block}: committed, {present} of {rows} stored")
                elif fate == "failed" and present != 0:
                    failures.append(f"writer {writer} block {block}: reported failed, {present} of {rows} stored")
                elif fate == "unknown" and present not in (0, rows):
                    failures.append(f"writer {writer} block {block}: unknown, {present} of {rows} stored (half a block)")
                if present:
                    expected_present |= keys
    ours = {k for k in stored if FIRST_DT <= k[1]}
    stray = ours - expected_present
    if stray:
        failures.append(f"{len(stray)} stored values that no writer logged")
    print(f"blocks: {fates['committed']} committed, {fates['failed']} failed, "
          f"{fates['unknown']} of unknown outcome; {len(ours)} values stored")

    for path in listener_logs:
        received = []
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2:
                    received.append((int(parts[0]), int(parts[1])))
        counts = collections.Counter(received)
        doubled = sum(1 for k, n in counts.items() if n > 1)
        missing = len(ours - set(counts))
        extra = len(set(counts) - ours)
        last = {}
        out_of_order = 0
        for i, dt in received:
            if i in last and dt < last[i]:
                out_of_order += 1
            last[i] = max(dt, last.get(i, dt))
        name = os.path.basename(path)
        print(f"{name}: {len(received)} events, {missing} missing, {doubled} doubled, "
              f"{extra} not stored, {out_of_order} out of order")
        if missing or doubled or extra or out_of_order:
            failures.append(f"{name}: {missing} missing, {doubled} doubled, {extra} not stored, "
                            f"{out_of_order} out of order")

    for path in logs["--readers"]:
        read = on_standby = aborts = unstored = 0
        # Where the rows not stored came from: (writer, block, fate, server,
        # standby) -> [reads, first and last time read].
        sources = {}
        with open(path) as f:
            for line in f:
                parts = line.split()
                if parts and parts[0] == "aborted":
                    aborts += 1
                elif len(parts) in (3, 5):
                    read += 1
                    on_standby += parts[2] == "1"
                    i, dt = int(parts[0]), int(parts[1])
                    if (i, dt) not in stored:
                        unstored += 1
                        block = (dt - FIRST_DT) // rows
                        server, at = (parts[3], int(parts[4])) if len(parts) == 5 else ("?", 0)
                        key = (i, block, fate_of.get((i, block), "never logged"), server,
                               "a standby" if parts[2] == "1" else "a primary")
                        seen = sources.setdefault(key, [0, at, at])
                        seen[0] += 1
                        seen[2] = at
        name = os.path.basename(path)
        print(f"{name}: {read} rows read ({on_standby} on a standby), {unstored} not stored, "
              f"{aborts} aborts noticed")
        if unstored:
            failures.append(f"{name}: read {unstored} rows that are not stored")
            for (i, block, fate, server, role), (n, first, last) in sorted(sources.items())[:10]:
                print(f"  {n} reads of writer {i} block {block} ({fate}) from server .{server} "
                      f"as {role}, at {first}-{last}")

    for failure in failures[:20]:
        print("FAILED:", failure)
    if len(failures) > 20:
        print(f"FAILED: ... and {len(failures) - 20} more")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
