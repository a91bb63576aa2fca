#!/bin/sh
# Every form of a set read side by side by geometry_sweep: the sheets it
# prints, then one TOTAL line over the forms.
#   bench/geometry_sweep.sh BUILD_DIR [geometry_sweep options, e.g. --set shapes --seed 2 --band low --turn 2.5]
# Runs as many forms at once as there are processors.
set -e
build=$1
shift
sweep="$build/bench/geometry_sweep"
forms=18
case " $* " in *" --set shapes "*) forms=24 ;; esac
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
seq 0 $((forms - 1)) | xargs -P "$(nproc)" -I{} sh -c \
    "QT_QPA_PLATFORM=offscreen \"$sweep\" --form {} $* > \"$out/{}\" 2> /dev/null"
for f in $(seq 0 $((forms - 1))); do grep -v '^TOTAL' "$out/$f" || true; done
cat "$out"/* | awk '/^TOTAL/ { t += $2; r += $4; w += $6; c += $8 }
    END { print "TOTAL", t, "refused", r, "wrong", w, "cutshort", c }'
