#!/bin/bash
# Times poly16 and its dry half (bench/poly16.dvs, bench/poly16-dry.dvs) in
# Duvidize, Csound (ksmps 1 and 16) and scsynth (block size 1 and 16): one
# warm-up run, then RUNS timed runs (default 5), every engine once per run
# in one interleaved loop. CPU seconds are user + sys of the engine process
# (/usr/bin/time); the table gives the median, the real-time factor (60 s /
# median) and how many times faster than each engine Duvidize is. The WAV
# files go to out/peers/. Needs a built tree (build/) and the engines of
# bench/peers/install.sh; the tests never run this.
# Usage: bash bench/peers/run.sh [RUNS]
set -euo pipefail
runs=${1:-5}
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: RUNS must be a positive number, not '$runs'" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tool=$root/build/tools/duvidize-song
out=$root/out/peers
[[ -x $tool ]] || { echo "run.sh: $tool is not built (cmake and ninja first)" >&2; exit 1; }
for program in csound scsynth /usr/bin/time python3; do
  command -v "$program" >/dev/null || { echo "run.sh: $program is missing (bash bench/peers/install.sh)" >&2; exit 1; }
done

mkdir -p "$out"
python3 "$here/make_scores.py" "$root/bench/poly16-notes.csv" "$out"
for workload in poly16 poly16-dry; do
  "$tool" build "$root/bench/$workload.dvs" -o "$out/$workload.dvz"
done

# The command that renders workload $2 with engine setting $1 into $3, in `command`.
engines=(duvidize csound-k1 csound-k16 scsynth-z1 scsynth-z16)
set_command() {
  local engine=$1 workload=$2 wav=$3
  case $engine in
    duvidize) command=("$tool" render "$out/$workload.dvz" -o "$wav") ;;
    csound-k*) command=(csound -d -m0 --nodisplays -W -f --ksmps="${engine#csound-k}" -o "$wav" "$here/poly16.orc" "$out/$workload.sco") ;;
    scsynth-z*) command=(scsynth -N "$out/$workload.osc" _ "$wav" 44100 WAV float -o 2 -i 0 -D 0 -z "${engine#scsynth-z}") ;;
  esac
}

times=$out/times.txt
: >"$times"
for ((run = 0; run <= runs; ++run)); do
  for workload in poly16 poly16-dry; do
    for engine in "${engines[@]}"; do
      set_command "$engine" "$workload" "$out/$workload-$engine.wav"
      if ! /usr/bin/time -f "%U %S" -o "$out/time.txt" "${command[@]}" >/dev/null 2>"$out/stderr.txt"; then
        echo "run.sh: $engine failed on $workload:" >&2
        tail -n 5 "$out/stderr.txt" >&2
        exit 1
      fi
      ((run == 0)) || echo "$workload $engine $(tail -n 1 "$out/time.txt")" >>"$times"
    done
  done
  echo "run $run of $runs done" >&2
done

python3 - "$times" "$runs" <<'PY'
import statistics, sys
cpu = {}
for line in open(sys.argv[1]):
    workload, engine, user, system = line.split()
    cpu.setdefault((workload, engine), []).append(float(user) + float(system))
settings = {"duvidize": "Duvidize (per sample, double)", "csound-k1": "Csound, ksmps=1", "csound-k16": "Csound, ksmps=16",
            "scsynth-z1": "scsynth, -z 1", "scsynth-z16": "scsynth, -z 16"}
print(f"| workload | engine | CPU s (median of {sys.argv[2]}) | x real time | Duvidize is ... times as fast |")
print("|---|---|---|---|---|")
for workload in ("poly16", "poly16-dry"):
    ours = statistics.median(cpu[(workload, "duvidize")])
    for engine, name in settings.items():
        median = statistics.median(cpu[(workload, engine)])
        ratio = "" if engine == "duvidize" else f"{median / ours:.2f}"
        print(f"| {workload} | {name} | {median:.2f} | {60 / median:.1f}x | {ratio} |")
PY
