#!/usr/bin/python3
"""Reads a change-score plot as any XML reader does (a document that does not
parse exits with status 1) and prints what the tests check, one fact a line:

  title TEXT
  area X Y WIDTH HEIGHT          the plot area
  ymax N                         the highest label of the score axis
  noise Y+ Y-                    the two noise lines
  points N LOWEST_Y HIGHEST_Y    the score's line (Y grows downwards)
  point X Y                      every point of the line
  tick MS X                      every time label
  subtitle CLASS X WIDTH START_MS END_MS

    svg_summary.py FILE.svg
"""

import sys
import xml.etree.ElementTree as ET

NS = "{http://www.w3.org/2000/svg}"


def main():
    try:
        root = ET.parse(sys.argv[1]).getroot()
    except ET.ParseError as error:
        print("parse error: %s" % error)
        return 1
    if root.tag != NS + "svg":
        print("root element %s" % root.tag)
        return 1
    by_id = {e.get("id"): e for e in root.iter() if e.get("id")}
    print("title " + root.find(NS + "title").text)
    area = by_id["plot-area"]
    print("area %s %s %s %s" % (area.get("x"), area.get("y"), area.get("width"), area.get("height")))
    print("ymax %d" % max(int(t.text) for t in by_id["score-axis"].iter(NS + "text")))
    print("noise %s %s" % (by_id["noise-plus"].get("y1"), by_id["noise-minus"].get("y1")))
    points = [tuple(float(v) for v in p.split(",")) for p in by_id["score"].get("points").split()]
    ys = [y for _, y in points] or [0.0]
    print("points %d %.1f %.1f" % (len(points), min(ys), max(ys)))
    for x, y in points:
        print("point %.1f %.1f" % (x, y))
    for t in by_id["time-axis"].iter(NS + "text"):
        print("tick %s %s" % (t.get("data-ms"), t.get("x")))
    for r in by_id["subtitles"].iter(NS + "rect"):
        print("subtitle %s %s %s %s %s" % (r.get("class"), r.get("x"), r.get("width"), r.get("data-start-ms"),
                                           r.get("data-end-ms")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
