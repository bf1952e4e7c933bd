#!/usr/bin/env bash
# Runs ctest over a build directory and ends with one line that says how
# many tests passed, failed and were skipped, and why each group was skipped
# (the reason the test gave). ctest's own list of skipped tests is left out;
# the list of failed tests stays. Exits with ctest's status.
#   bash scripts/ctest_summary.sh BUILD_DIR [CTEST ARGUMENTS...]
set -euo pipefail
build=$(cd "$1" && pwd)
shift
results=$build/ctest-results.xml
rm -f "$results"
status=0
ctest --test-dir "$build" --output-junit "$results" "$@" |
  awk '/^The following tests did not run:$/ { held = $0; next }
       held != "" && /^\t/ { if ($0 !~ /\(Skipped\)$/) { if (held != "shown") print held; held = "shown"; print }; next }
       { held = ""; print; fflush() }' || status=$?

[ -s "$results" ] || { echo "tests: ctest wrote no results (status $status)"; exit $(( status ? status : 1 )); }
# One <testcase ... status="run|fail|notrun|disabled"> per test; a skipped
# test's output carries "FILE:LINE: Skipped" and the reason on the next line.
awk '
  function unescape(s) {
    gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\x27", s)
    gsub(/&amp;/, "\\&", s)
    return s
  }
  function close_case() {
    if (state == "") return
    total++
    if (state == "run") passed++
    else if (state == "fail") { failed++; failures = failures (failed <= 3 ? ", " name : "") }
    else {
      skipped++
      if (reason == "") reason = (state == "disabled" ? "disabled" : "not run")
      if (!(reason in count)) order[++reasons] = reason
      count[reason]++
    }
    state = ""
  }
  /<testcase / {
    close_case()
    name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
    state = $0; sub(/.* status="/, "", state); sub(/".*/, "", state)
    reason = ""; want_reason = 0
    next
  }
  want_reason { reason = unescape($0); want_reason = 0; next }
  state != "run" && state != "fail" && /: Skipped$/ && reason == "" { want_reason = 1; next }
  /<\/testcase>/ { close_case() }
  END {
    close_case()
    line = sprintf("tests: %d of %d passed, %d failed", passed, total, failed)
    if (failed) line = line " (" substr(failures, 3) (failed > 3 ? ", ..." : "") ")"
    line = line sprintf(", %d skipped", skipped)
    if (skipped) {
      why = ""
      for (i = 1; i <= reasons; i++) why = why (i > 1 ? "; " : "") count[order[i]] " because " order[i]
      line = line " (" why ")"
    }
    print line
  }' "$results"
exit $status
