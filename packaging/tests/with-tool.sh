#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a validator when it is installed; exit status 77 makes CTest report the test as skipped.
tool=$1
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "skipped: $tool is not installed"
  exit 77
fi
exec "$@"
