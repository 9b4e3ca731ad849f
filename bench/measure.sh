# Shared by the benchmark scripts: timing and peak memory of repeated runs.
# The caller sets runs (repetitions), timer (/usr/bin/time, or empty when it
# is missing), scratch (a work folder) and, if it wants another limit,
# measure_timeout (seconds a run may take; 900).

# measure LABEL COMMAND...: runs COMMAND `runs` times and prints its
# median wall time and the largest peak resident memory ("-" without the
# timer), or "failed" when a run does not succeed; why it failed goes to the
# notes under the table.
measure() {
  local label=$1; shift
  local times=() peak=0 i start end kib rc
  for ((i = 0; i < runs; i++)); do
    start=$EPOCHREALTIME
    rc=0
    if [ -n "$timer" ]; then
      timeout "${measure_timeout:-900}" "$timer" -v -o "$scratch/time" "$@" >/dev/null 2>"$scratch/err" || rc=$?
    else
      timeout "${measure_timeout:-900}" "$@" >/dev/null 2>"$scratch/err" || rc=$?
    fi
    end=$EPOCHREALTIME
    if [ $rc -ne 0 ]; then
      echo "$label: status $rc $(tr '\r\n' '  ' < "$scratch/err" | tail -c 200)" >> "$scratch/failures"
      echo failed
      return
    fi
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')")
    if [ -n "$timer" ]; then
      kib=$(awk -F': *' '/Maximum resident set size/ { print $2 }' "$scratch/time")
      if [[ "$kib" =~ ^[0-9]+$ ]] && [ "$kib" -gt "$peak" ]; then peak=$kib; fi
    fi
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }')
  if [ -n "$timer" ]; then echo "$median $peak"; else echo "$median -"; fi
}

# fps SECONDS FRAMES [DECIMALS]; mib KIB
fps() { awk -v s="$1" -v f="$2" -v d="${3:-1}" 'BEGIN { printf "%.*f", d, (s > 0 ? f / s : 0) }'; }
mib() { if [ "$1" = - ]; then echo -; else awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; fi; }
