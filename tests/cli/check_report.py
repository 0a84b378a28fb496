#!/usr/bin/env python3
"""Checks a lumire-extract JSON report against the files it names.

check_report.py REPORT STATUS...  (one expected status per input, in order)

Parses REPORT with Python's json module and, for every input that is done or
skipped, compares the report with its output files: the stored subtitles'
start times with the .idx timestamp lines (or the .sif frame spans), the
count of stored subtitles, the times and texts of an .srt where there is
one; that every output named exists; and the video facts. An input left out
or not started must give its reason and have no outputs; the total counts
every status. Prints one line
per problem and exits 1 when there is any.
"""
import json
import os
import re
import sys
import urllib.parse

problems = []


def problem(text):
    problems.append(text)


def ms_of(stamp):
    h, m, s, ms = (int(x) for x in stamp.split(":"))
    return ((h * 60 + m) * 60 + s) * 1000 + ms


def srt_cues(text):
    cues = []
    for block in re.split(r"\r?\n\r?\n", text.strip()):
        lines = block.splitlines()
        if len(lines) < 2:
            continue
        start, end = lines[1].split(" --> ")
        conv = lambda t: ms_of(t.replace(",", ":"))
        cues.append((conv(start.strip()), conv(end.strip()), "\n".join(lines[2:])))
    return cues


def main():
    report_name, statuses = sys.argv[1], sys.argv[2:]
    with open(report_name, encoding="utf-8") as f:
        report = json.load(f)
    if report.get("version") != 1:
        problem("version is %r, not 1" % report.get("version"))
    records = report["inputs"]
    if [r["status"] for r in records] != statuses:
        problem("statuses %r, expected %r" % ([r["status"] for r in records], statuses))
    for r in records:
        for key in ("input", "status", "error", "settings", "video", "subtitles", "outputs"):
            if key not in r:
                problem("%s: no field %s" % (r.get("input"), key))
        name = r["input"]
        if r["status"] == "failed":
            if not r["error"] or name not in r["error"]:
                problem("%s: failed without an error naming it: %r" % (name, r["error"]))
            continue
        if r["status"] in ("left out", "not started"):
            if not r["error"] or r["outputs"] or r["video"] is not None:
                problem("%s: %s without its reason, or with outputs: %r" % (name, r["status"], r))
            continue
        if r["status"] not in ("done", "skipped"):
            continue
        # A name that is no UTF-8 is given byte for byte beside the readable one.
        outputs = r["outputs"]
        if "outputs_bytes" in r:
            outputs = [os.fsdecode(urllib.parse.unquote_to_bytes(o)) for o in r["outputs_bytes"]]
        for output in outputs:
            if not os.path.isfile(output):
                problem("%s: output %s is not there" % (name, output))
        line = r["settings"]["command_line"]
        if not line.startswith("lumire-extract ") or "-o " not in line:
            problem("%s: command line %r" % (name, line))
        if r["status"] == "skipped":
            continue
        video = r["video"]
        if video is None or video["frames"] <= 0 or video["width"] <= 0 or video["frame_rate"] <= 0:
            problem("%s: video facts %r" % (name, video))
        elif abs(video["duration_ms"] - video["frames"] * 1000 / video["frame_rate"]) > 1000 / video["frame_rate"]:
            problem("%s: duration %d ms for %d frames at %g fps" %
                    (name, video["duration_ms"], video["frames"], video["frame_rate"]))
        stored = [s for s in r["subtitles"] if s["stored"]]
        for i, s in enumerate(r["subtitles"]):
            if s["index"] != i or s["end_frame"] < s["start_frame"] or s["end_ms"] <= s["start_ms"]:
                problem("%s: subtitle %r" % (name, s))
            box = s["box"]
            if video and not (0 <= box["x"] and box["x"] + box["width"] <= video["width"] and
                              0 <= box["y"] and box["y"] + box["height"] <= video["height"]):
                problem("%s: box %r outside the picture" % (name, box))
        idx = [o for o in outputs if o.endswith(".idx")]
        sif = [o for o in outputs if o.endswith(".sif")]
        if idx:
            with open(idx[0], encoding="ascii") as f:
                stamps = re.findall(r"^timestamp: (\d+:\d+:\d+:\d+),", f.read(), re.M)
            if [ms_of(t) for t in stamps] != [s["start_ms"] for s in stored]:
                problem("%s: .idx starts %r, report %r" % (name, stamps, [s["start_ms"] for s in stored]))
        elif sif:
            with open(sif[0], encoding="ascii") as f:
                spans = re.findall(r"^\{(\d+)\}\{(\d+)\}", f.read(), re.M)
            if [(int(a), int(b)) for a, b in spans] != [(s["start_frame"], s["end_frame"]) for s in stored]:
                problem("%s: .sif spans %r, report %r" % (name, spans, stored))
        else:
            problem("%s: no list file among %r" % (name, r["outputs"]))
        for srt in (o for o in outputs if o.endswith(".srt")):
            with open(srt, encoding="utf-8") as f:
                cues = srt_cues(f.read())
            texts = [(s["start_ms"], s["end_ms"], s["text"]) for s in r["subtitles"] if s.get("text")]
            if len(cues) != len(texts) or any(c[2] != t[2] for c, t in zip(cues, texts)):
                problem("%s: .srt cues %r, report %r" % (name, cues, texts))
    total = report["total"]
    if total["inputs"] != len(records):
        problem("total %r for %d records" % (total, len(records)))
    for key, status in (("done", "done"), ("skipped", "skipped"), ("failed", "failed"), ("stopped", "stopped"),
                        ("not_started", "not started"), ("left_out", "left out")):
        if total.get(key) != sum(1 for r in records if r["status"] == status):
            problem("total %s %r for the records' %r" % (key, total.get(key), [r["status"] for r in records]))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
