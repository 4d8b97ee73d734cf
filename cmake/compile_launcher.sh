#!/bin/sh
# Runs one compile through the compiler cache. A precompiled header is written
# afresh: the cache's look at its sources would otherwise read the previous
# one through -fpch-preprocess and take the old headers for the new.
prev=
for arg in "$@"; do
  if [ "$prev" = "-o" ]; then
    case $arg in *.gch) rm -f "$arg" ;; esac
  fi
  prev=$arg
done
exec "$@"
