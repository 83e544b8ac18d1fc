#!/bin/sh
# Runs the client's end-to-end tests: installs playwright-core (pinned in
# package-lock.json) on first use, then node's test runner.
set -eu
cd "$(dirname "$0")"
[ -d node_modules/playwright-core ] || npm ci --no-audit --no-fund --silent
exec node --test --test-concurrency=1 client.e2e.test.mjs
