#!/bin/sh
# Runs end-to-end tests of the client: installs playwright-core (Chromium's
# driver) and ws (Firefox's, over WebDriver BiDi), pinned in
# package-lock.json, on first use, then node's test runner on the test files
# named (client.e2e.test.mjs when none is).
set -eu
cd "$(dirname "$0")"
[ -d node_modules/playwright-core ] && [ -d node_modules/ws ] || npm ci --no-audit --no-fund --silent
[ $# -gt 0 ] || set -- client.e2e.test.mjs
exec node --test --test-concurrency=1 "$@"
