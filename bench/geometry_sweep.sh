#!/bin/sh
# Every form of a set read side by side by geometry_sweep: the sheets it
# prints, then one TOTAL line over the forms.
#   bench/geometry_sweep.sh BUILD_DIR [geometry_sweep options, e.g. --set shapes --seed 2 --band low --turn 2.5]
# Runs as many forms at once as there are processors. A form that could not
# be read says why, and the TOTAL line then counts fewer sheets.
build=$1
shift
sweep="$build/bench/geometry_sweep"
forms=18
case " $* " in *" --set shapes "* | *" --set=shapes "*) forms=24 ;; esac
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
seq 0 $((forms - 1)) | xargs -P "$(nproc)" -I{} sh -c \
    "QT_QPA_PLATFORM=offscreen \"$sweep\" --form {} $* > \"$out/{}\" 2> \"$out/{}.err\" \
     || { echo \"form {}: geometry_sweep failed\"; grep -v '^QStandardPaths' \"$out/{}.err\"; } >&2"
for f in $(seq 0 $((forms - 1))); do grep -v '^TOTAL' "$out/$f" || true; done
cat $(seq 0 $((forms - 1)) | sed "s|^|$out/|") | awk '/^TOTAL/ { t += $2; r += $4; w += $6; c += $8 }
    END { print "TOTAL", t + 0, "refused", r + 0, "wrong", w + 0, "cutshort", c + 0 }'
