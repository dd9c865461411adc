#!/bin/sh
# Runs the examples' Python tests on four pytest-xdist workers with a JUnit
# report, then checks the report: every test case there, none failed.
#   run_examples.sh PYTHON TEST_DIR REPORT
set -eu
python=$1 tests=$2 report=$3
rm -f "$report"
"$python" -m pytest -p lpc2103sim.pytest_plugin -p no:cacheprovider -q -n 4 --junitxml="$report" "$tests"
"$python" - "$report" <<'PY'
import sys
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
suite = root if root.tag == "testsuite" else root.find("testsuite")
cases = suite.findall("testcase")
bad = [c.get("name") for c in cases if c.find("failure") is not None or c.find("error") is not None]
if len(cases) != 4 or bad or int(suite.get("failures")) or int(suite.get("errors")):
    sys.exit(f"JUnit report: {len(cases)} test cases (4 expected), failed: {bad}")
print(f"JUnit report: {len(cases)} test cases, all passed")
PY
