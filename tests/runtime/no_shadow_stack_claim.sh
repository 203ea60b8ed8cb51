#!/bin/sh
# Fails when a binary claims to be compatible with shadow stacks (GNU
# property x86 feature SHSTK): its fibers switch stacks without one. Given
# the binaries and the object of the switch: a toolchain whose start files
# make no such claim leaves every binary unmarked, and only the object says
# whether one linked elsewhere would be.
# Usage: no_shadow_stack_claim.sh FILE...
status=0
for binary in "$@"; do
  if ! notes=$(readelf -n "$binary" 2>&1); then
    echo "cannot read the notes of $binary: $notes"
    exit 1
  fi
  if printf '%s\n' "$notes" | grep -q 'x86 feature:.*SHSTK'; then
    echo "$binary claims shadow-stack compatibility:"
    printf '%s\n' "$notes" | grep 'x86 feature'
    status=1
  fi
done
exit $status
