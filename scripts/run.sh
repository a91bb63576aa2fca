#!/usr/bin/env bash
# Installs what the build needs, builds the three programs and the demo's
# tools (the tests, benchmarks and fuzz targets are left to scripts/test.sh),
# writes a demo exam and opens one program on it:
#   scripts/run.sh           the processing program against a local platform
#   scripts/run.sh pellwyn   the scanning station with a simulated scanner
#                            whose feeder holds the demo exam's sheets
#   scripts/run.sh lumbrisk  the template designer, with blank sheet pages
# The demo's road: the station scans the sheets into build/demo/pellwyn/pages;
# a later start of the processing program proposes that folder for the exam,
# reads the sheets and uploads the results to the local platform.
set -euo pipefail
cd "$(dirname "$0")/.."
PROGRAM=${1:-ardentiq}
case "$PROGRAM" in
  ardentiq|lumbrisk|pellwyn) ;;
  *) echo "usage: $0 [ardentiq|lumbrisk|pellwyn]"; exit 2 ;;
esac
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j"$(nproc)" \
  --target Ardentiq Lumbrisk Pellwyn platform_sim twain_sim make_demo designer_demo
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
DEMO="$BUILD_DIR/demo"

# run_program <executable>: in the desktop session, or without one under a
# virtual X server (it runs, nothing is shown).
run_program() {
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting under a virtual X server (nothing will be visible)."
    xvfb-run -a "$1"
  else
    "$1"
  fi
}

if [ "$PROGRAM" = lumbrisk ]; then
  PAGES="$DEMO/designer"
  "$BUILD_DIR/tools/designer_demo/designer_demo" "$PAGES"
  echo "In the program: 新建, type a name, 指定图片 -> the two pages above, 确定;"
  echo "drag a rectangle over the page and right-click it to add sections; 保存 saves the template."
  run_program "$BUILD_DIR/designer/Lumbrisk"
  exit 0
fi

if [ "$PROGRAM" = pellwyn ]; then
  # The scanning station against the simulated scanner (loaded in place of
  # the TWAIN manager): its two sources, a duplex one that calls back and an
  # older simplex one whose events are fetched, both feed the demo exam's
  # rendered sheets. Every start scans into an empty pages folder, so the
  # processing program later finds one exam's pages and no more. The
  # settings file lives beside the program; a demo one is written when there
  # is none.
  STATION="$DEMO/pellwyn"
  rm -rf "$STATION/pages"
  mkdir -p "$STATION/pages"
  "$BUILD_DIR/tools/make_demo/make_demo" "$DEMO" --scanner "$STATION/sources.json"
  INI="$BUILD_DIR/scanner/Pellwyn.ini"
  if [ ! -f "$INI" ]; then
    printf '[Main]\nSavePath=%s\nNamePrefix=\nNumberLegnth=6\nImageFormat=0\nImageQuality=50\n[Other]\nShowStopScanButton=1\n' \
      "$STATION/pages" > "$INI"
  fi
  export VOSTRA_TWAIN_DSM="$BUILD_DIR/tools/twain_sim/libtwainsim.so"
  export VOSTRA_TWAIN_SIM_SOURCES="$STATION/sources.json"
  echo "In the program: 扫描设备 Vostra Sim Duplex, 连接, 页面 双面, then 扫描: the feeder holds"
  echo "the demo exam's sheets and the pages go to $STATION/pages (settings: $INI)."
  echo "Then \`bash scripts/run.sh\` reads them in the processing program."
  run_program "$BUILD_DIR/scanner/Pellwyn"
  exit 0
fi

# Local platform: serves the demo exam's replies from files, HTTPS on
# 127.0.0.1 with a certificate authority made at start. It also answers the
# token storage service's bucket lookup; its ready file points the program at
# it (VOSTRA_PLATFORM_HOST, VOSTRA_EXTRA_CA, VOSTRA_TOKEN_QUERY_HOST).
mkdir -p "$DEMO/platform"
rm -f "$DEMO/ready"
"$BUILD_DIR/tools/platform_sim/platform_sim" --data "$DEMO/platform" --ready-file "$DEMO/ready" > "$DEMO/platform.log" 2>&1 &
SIM=$!
trap 'kill $SIM 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$DEMO/ready" ] && break; sleep 0.1; done
[ -s "$DEMO/ready" ] || { echo "the local platform did not start; see $DEMO/platform.log"; exit 1; }
set -a; . "$DEMO/ready"; set +a

# Demo exam: platform replies, rendered sheets, and the program's ini file
# (kept beside its executable) with the demo account, the image server and
# the sheet folder the exam dialog proposes: the pages the station scanned,
# when there are any, otherwise the rendered sheets themselves.
SHEETS="$DEMO/scans"
if compgen -G "$DEMO/pellwyn/pages/*.*" > /dev/null; then
  SHEETS="$DEMO/pellwyn/pages"
fi
"$BUILD_DIR/tools/make_demo/make_demo" "$DEMO" --ini "$BUILD_DIR/processor/Ardentiq.ini" \
  --image-server "$VOSTRA_PLATFORM_HOST" --sheet-folder "$SHEETS"
echo "Local platform on $VOSTRA_PLATFORM_HOST (log: $DEMO/platform.log)"
if [ "$SHEETS" = "$DEMO/scans" ]; then
  echo "Sheets: $SHEETS, as rendered (\`bash scripts/run.sh pellwyn\` scans them first)."
else
  echo "Sheets: $SHEETS, as the scanning station saved them."
fi
echo "In the program: 考试 -> double-click the project -> pick the exam -> 确定, then 识别处理;"
echo "right-click the result table -> 上传主观题图片, then 数据上传 -> 确认 -> 开始."
run_program "$BUILD_DIR/processor/Ardentiq"
