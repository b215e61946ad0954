#!/usr/bin/env bash
# The whole crash campaign of pellorfp's template storage: every state-changing
# file operation of the scripted session cut in every variant (dropped, torn,
# unsynced writes lost), each followed by a reboot and the checks. CI runs a
# fixed sample; this runs them all (about 400 sessions).
# Usage: scripts/pellorfp_crash_campaign.sh [preset]   (default dev: ASan and UBSan)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-dev}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j3 --target pellorfp_client_tests pellorfp
PELLORFP_CRASH_ALL=1 "build/$preset/fingerprint/ta/pellorfp_client_tests" --gtest_filter='CrashCampaign.*' \
  2> >(grep -v '^\[' >&2) | grep -vE '^\[(host|vi7730)'
