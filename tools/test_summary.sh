#!/bin/sh
# After the test run: each skipped test with the reason it gave (the line
# after "Skipped" in its output), read from ctest's JUnit report.
# Usage: tools/test_summary.sh ctest-junit.xml
set -u
report=${1:?usage: test_summary.sh ctest-junit.xml}
[ -f "$report" ] || exit 0
awk '
  function unescape(s) {
    gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
    gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
    return s
  }
  /<testcase / {
    name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
    skipped = ($0 ~ /status="notrun"/); reason = ""; take = 0
    next
  }
  take { reason = $0; take = 0; next }
  skipped && /: Skipped$/ { take = 1; next }
  /<\/testcase>/ {
    if (skipped) {
      if (!shown) { print ""; print "Skipped tests, and why:"; shown = 1 }
      print "  " unescape(name) ": " (reason == "" ? "(no reason given)" : unescape(reason))
    }
    skipped = 0
  }
' "$report"
