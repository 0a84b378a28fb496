#!/usr/bin/env python3
"""Checks the accuracy scorer on small hand-written cue lists.

  score_test.py PATH-TO-SCORE
"""
import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import tempfile
import sys
import unittest

SCORE = None
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


def load_score():
    loader = importlib.machinery.SourceFileLoader("score", SCORE)
    found = importlib.util.spec_from_loader("score", loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


def table(*videos):
    """The rows of the score table, each a list of its cells, by video name."""
    args = [sys.executable, SCORE]
    for video in videos:
        args += ["--video"] + list(video)
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    if result.returncode != 0:
        raise AssertionError("score failed: " + result.stderr)
    rows = {}
    for line in result.stdout.splitlines()[2:]:
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        rows[cells[0]] = cells[1:]
    return rows


class Table(unittest.TestCase):
    # Columns after the name: read, truth, found, missed, extra, start, end, CER.
    def test_text_output(self):
        # found.srt: cue 1 one frame late (right), cue 2 matched by the longer of
        # two overlapping outputs (the short one is a duplicate: extra), cue 3
        # missed, cue 4 two frames late (wrong start), one cue with no truth.
        # CER: "hare" for "here" 1, "Last cue" for "Last cue!" 1, missed 11,
        # over 12 + 16 + 11 + 9 = 48 characters.
        rows = table(("text", os.path.join(DATA, "truth.srt"), os.path.join(DATA, "found"), "25"))
        self.assertEqual(rows["text"], ["srt", "4", "3 (75.0%)", "1", "2", "2 (66.7%)", "3 (100.0%)", "27.1"])

    def test_chinese_cues_are_compared_without_spaces(self):
        # Cue 1 read with a space between every character: no error. Cue 2 on
        # two lines (the break is no character) with 本 for 木: one error.
        # Cue 3 is English: the lost space counts. 12 + 10 + 11 characters.
        rows = table(("zh", os.path.join(DATA, "zh-truth.srt"), os.path.join(DATA, "zh-found"), "25"))
        self.assertEqual(rows["zh"], ["srt", "3", "3 (100.0%)", "0", "0", "3 (100.0%)", "3 (100.0%)", "6.1"])

    def test_two_cues_over_the_same_frames_go_to_the_nearer_texts(self):
        # Two speakers from the same frame to the same frame, written in the
        # other order than the truth's: each is matched with its own text.
        with tempfile.TemporaryDirectory() as d:
            cues = ("1\n00:00:01,000 --> 00:00:03,000\nWhite words below\n\n"
                    "2\n00:00:01,000 --> 00:00:03,000\nYellow words above\n\n")
            swapped = ("1\n00:00:01,000 --> 00:00:03,000\nYellow words above\n\n"
                       "2\n00:00:01,000 --> 00:00:03,000\nWhite words below\n\n")
            with open(os.path.join(d, "truth.srt"), "w") as f:
                f.write(cues)
            with open(os.path.join(d, "out.srt"), "w") as f:
                f.write(swapped)
            rows = table(("two", os.path.join(d, "truth.srt"), os.path.join(d, "out"), "25"))
        self.assertEqual(rows["two"], ["srt", "2", "2 (100.0%)", "0", "0", "2 (100.0%)", "2 (100.0%)", "0.0"])

    def test_vobsub_output_scores_times_only(self):
        # The DVD subpicture durations are whole delay units (1024/90000 s), a
        # few milliseconds short of the truth: still the same frame.
        rows = table(("dvd", os.path.join(DATA, "vobsub-truth.srt"), os.path.join(DATA, "vobsub"), "25"))
        self.assertEqual(rows["dvd"], ["vobsub", "2", "2 (100.0%)", "0", "0", "2 (100.0%)", "2 (100.0%)", "-"])

    def test_no_output_misses_everything_and_totals_add_up(self):
        rows = table(("text", os.path.join(DATA, "truth.srt"), os.path.join(DATA, "found"), "25"),
                     ("gone", os.path.join(DATA, "truth.srt"), os.path.join(DATA, "no-such-output"), "25"))
        self.assertEqual(rows["gone"], ["none", "4", "0 (0.0%)", "4", "0", "0 (-%)", "0 (-%)", "-"])
        self.assertEqual(rows["**total**"], ["none/srt", "8", "3 (37.5%)", "5", "2", "2 (66.7%)", "3 (100.0%)", "-"])


class Styles(unittest.TestCase):
    def test_a_table_per_style_with_fades_timed_to_two_frames_and_chinese_without_spaces(self):
        # Three videos of the manifest form: two of style "plain" (the second
        # the same cues), one of style "fades" whose cue 4 ends two frames
        # late (right within two frames, wrong within one), and one in
        # Chinese whose spaces in the output count for nothing.
        work = tempfile.mkdtemp(prefix="score-test-")
        try:
            videos, results = os.path.join(work, "videos"), os.path.join(work, "results")
            os.makedirs(videos)
            os.makedirs(results)
            frames = "".join("%.2f\n" % (n / 25.0) for n in range(400))
            for name in ("one", "two", "faded", "chinese"):
                with open(os.path.join(videos, name + ".frames"), "w") as f:
                    f.write(frames)
            for name in ("one", "two", "faded"):
                shutil.copy(os.path.join(DATA, "truth.srt"), os.path.join(videos, name + ".srt"))
            for name in ("one", "two"):
                shutil.copy(os.path.join(DATA, "found.srt"), os.path.join(results, name + ".srt"))
            with open(os.path.join(results, "faded.srt"), "w") as f:
                f.write("1\n00:00:01,000 --> 00:00:03,000\nHello there.\n\n"
                        "2\n00:00:04,000 --> 00:00:06,000\nTwo lines, here.\n\n"
                        "3\n00:00:07,000 --> 00:00:09,000\nMissed one.\n\n"
                        "4\n00:00:10,000 --> 00:00:12,080\nLast cue!\n")
            with open(os.path.join(videos, "chinese.srt"), "w", encoding="utf-8") as f:
                f.write("1\n00:00:01,000 --> 00:00:03,000\n道可道，非常道。\n")
            with open(os.path.join(results, "chinese.srt"), "w", encoding="utf-8") as f:
                f.write("1\n00:00:01,000 --> 00:00:03,000\n道 可道， 非常道 。\n")
            manifest = os.path.join(work, "manifest.tsv")
            with open(manifest, "w") as f:
                f.write("video\ttruth\thand\ttags\n"
                        "one.mkv\tone.srt\t-\tstyle=plain\n"
                        "two.mkv\ttwo.srt\t-\tstyle=plain\n"
                        "faded.mkv\tfaded.srt\t-\tfade=250 style=fades\n"
                        "chinese.mkv\tchinese.srt\t-\tlang=chi_sim style=chinese\n")
            result = subprocess.run([sys.executable, SCORE, "--videos", videos, "--results", results, "--manifest",
                                     manifest], stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            tables = result.stdout.split("By style")
            self.assertEqual(len(tables), 2, result.stdout)
            styles = {}
            for line in tables[1].splitlines():
                cells = [c.strip() for c in line.strip().strip("|").split("|")]
                if len(cells) > 8:
                    styles[cells[0]] = cells[1:]
            self.assertEqual(styles["plain (2)"], ["srt", "8", "6 (75.0%)", "2", "4", "4 (66.7%)", "6 (100.0%)", "27.1"])
            self.assertEqual(styles["fades (1)"], ["srt", "4", "4 (100.0%)", "0", "0", "4 (100.0%)", "4 (100.0%)", "0.0"])
            self.assertEqual(styles["chinese (1)"], ["srt", "1", "1 (100.0%)", "0", "0", "1 (100.0%)", "1 (100.0%)", "0.0"])
            self.assertEqual(styles["**total**"], ["srt", "13", "11 (84.6%)", "2", "4", "9 (81.8%)", "11 (100.0%)", "17.1"])
        finally:
            shutil.rmtree(work, ignore_errors=True)


class Parts(unittest.TestCase):
    def setUp(self):
        self.score = load_score()

    def test_within_one_frame(self):
        variable = os.path.join(DATA, "frames-20-30.txt")  # 20 fps, then 30 fps
        cases = [
            # timing, a, b, within one frame
            ("25", 1.000, 1.040, True),
            ("25", 1.000, 1.080, False),
            ("25", 5.000, 4.992, True),     # a DVD duration a few ms short
            ("25", 5.000, 4.948, True),     # nearest frame 4.96: one frame off
            ("25", 5.000, 4.918, False),    # nearest frame 4.92: two frames off
            (variable, 0.100, 0.150, True),
            (variable, 0.100, 0.183, False),  # two frames although under 0.1 s
            (variable, 0.183, 0.217, True),
            (variable, 0.050, 0.118, True),   # 0.118 is nearest the frame at 0.100
            (variable, 0.250, 0.290, True),   # the end of the last frame
            (variable, 0.217, 0.290, False),
        ]
        for timing, a, b, expected in cases:
            with self.subTest(timing=timing, a=a, b=b):
                self.assertEqual(self.score.Frames(timing).within_one(a, b), expected)

    def test_normalise(self):
        cases = [
            ("Two lines,\nhere.", "Two lines, here."),
            ("<i>Slanted</i>  words", "Slanted words"),
            ("{\\an8}Top\\Nsign", "Top sign"),
            ("  spaced\t out  ", "spaced out"),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(self.score.normalise(text), expected)
        for text, expected in [("我们 明天\n见", "我们明天见"), ("{\\an8}标题\\N第二行", "标题第二行")]:
            with self.subTest(text=text):
                self.assertEqual(self.score.normalise(text, cjk=True), expected)
                self.assertTrue(self.score.is_cjk(text))
        self.assertFalse(self.score.is_cjk("Größe, naïve …"))

    def test_levenshtein(self):
        cases = [("", "", 0), ("abc", "", 3), ("", "abc", 3), ("kitten", "sitting", 3),
                 ("Last cue!", "Last cue", 1), ("flaw", "lawn", 2)]
        for a, b, expected in cases:
            with self.subTest(a=a, b=b):
                self.assertEqual(self.score.levenshtein(a, b), expected)


if __name__ == "__main__":
    SCORE = sys.argv.pop(1)
    unittest.main()
