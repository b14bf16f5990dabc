"""Counts a CTest JUnit report for ./dev: `junit-counts.py REPORT` prints one JSON line
{"passed", "failed", "skipped"}. Each <testcase> has a status: "run" passed, "fail" failed,
"disabled" was skipped, and "notrun" is a skip when CTest says why (SKIP_RETURN_CODE or
SKIP_REGULAR_EXPRESSION matched) and a failure otherwise (a test that could not start)."""

import json
import sys
import xml.etree.ElementTree as ET

counts = {"passed": 0, "failed": 0, "skipped": 0}
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    status = case.get("status")
    skipped = case.find("skipped")
    if status == "run":
        counts["passed"] += 1
    elif status == "disabled" or (status == "notrun" and skipped is not None
                                  and (skipped.get("message") or "").startswith("SKIP_")):
        counts["skipped"] += 1
    else:
        counts["failed"] += 1
print(json.dumps(counts))
