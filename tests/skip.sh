#!/bin/sh
# Stands in for a test whose tool is missing: says why, and exits 77, which
# CTest counts as skipped.
# usage: skip.sh REASON
echo "SKIP: $1"
exit 77
