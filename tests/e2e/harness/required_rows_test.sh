#!/usr/bin/env bash
# A data-centre row that cannot build its data centre is skipped with the reason, and fails with
# it where TESSALY_REQUIRE_DATACENTRE is set (as CI sets it). Shown by running one row as an
# unprivileged user: needs root to switch to that user, else it is skipped (exit 77).
set -uo pipefail
tests="$1"
row="Leftovers.ACrashedRunsAgentFolderGoesWithTheNextRun"
if [[ $(id -u) -ne 0 ]] || ! command -v setpriv >/dev/null; then
  echo "needs root and setpriv to run a row as another user"; exit 77
fi
as_nobody() {
  setpriv --reuid=65534 --regid=65534 --clear-groups -- env -u TESSALY_REQUIRE_DATACENTRE "$@" \
    "$tests" --gtest_filter="$row" 2>&1
}
# A copy the other user can reach, wherever the build tree lies.
copy="$(mktemp -d)"
trap 'rm -rf "$copy"' EXIT
chmod 755 "$copy"
cp "$tests" "$copy/rows"
tests="$copy/rows"
status=0
out="$(as_nobody)"; rc=$?
if [[ $rc -ne 0 || "$out" != *"not run as root"* || "$out" != *"[  SKIPPED ] $row"* ]]; then
  echo "without the variable the row should be skipped as not run as root (exit $rc):"; echo "$out"
  status=1
fi
out="$(as_nobody TESSALY_REQUIRE_DATACENTRE=1)"; rc=$?
if [[ $rc -eq 0 || "$out" != *"not run as root (TESSALY_REQUIRE_DATACENTRE is set)"* ]]; then
  echo "with the variable the row should fail, naming the reason (exit $rc):"; echo "$out"
  status=1
fi
exit $status
