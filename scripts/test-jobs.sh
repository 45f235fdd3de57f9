#!/usr/bin/env bash
# How many tests run at once: most of them wait on a peer, a window or a
# period for most of their time (the whole test command kept two cores
# about 40% busy), so a small machine runs twice as many as it has cores;
# from eight on, one a core, as the larger machines always ran them.
cores="$(nproc)"
doubled=$((2 * cores))
if [ "$doubled" -gt 8 ]; then
  doubled=8
fi
echo $((cores > doubled ? cores : doubled))
