#!/usr/bin/env bash
# Builds the benchmarks (the "bench" preset: optimised, no sanitizers) and
# runs them all, then prints one summary table with every figure and its goal.
#
#   scripts/bench.sh [BUILD_DIR]        default build/bench
#
# The raw results (Google Benchmark JSON, one file per program) are left in
# BUILD_DIR/results. Benchmarks are not tests: CI never runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build/bench}"
JOBS="${BENCH_JOBS:-3}"

if [[ "${BENCH_SKIP_DEPS:-0}" != 1 ]]; then bash scripts/deps.sh; fi
cmake --preset bench -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target bench_codec bench_klen_pipeline bench_fddfile bench_window

export QT_QPA_PLATFORM=offscreen
RESULTS="$BUILD_DIR/results"
mkdir -p "$RESULTS"
for prog in bench_codec bench_klen_pipeline bench_fddfile bench_window; do
  echo "== $prog"
  "$BUILD_DIR/bench/$prog" --benchmark_out="$RESULTS/$prog.json" --benchmark_out_format=json
done

if ! command -v python3 >/dev/null; then
  echo "python3 is not installed: the summary table is left out; the figures are in $RESULTS/*.json"
  exit 0
fi

python3 - "$RESULTS" <<'EOF'
import json, os, sys

results = sys.argv[1]
runs = {}
for name in sorted(os.listdir(results)):
    if not name.endswith(".json"):
        continue
    with open(os.path.join(results, name)) as f:
        data = json.load(f)
    for b in data.get("benchmarks", []):
        key = b["name"].split("/iterations")[0].split("/min_time")[0].split("/manual_time")[0]
        runs[key] = b

def get(name, field):
    b = runs.get(name)
    if b is None or b.get("error_occurred"):
        return None
    return b.get(field)

rows = []
def row(area, what, value, unit, goal="", ok=None):
    if value is None:
        rows.append((area, what, "n/a", unit, goal, "FAILED" if goal else ""))
        return
    if isinstance(value, str):
        text = value
    elif isinstance(value, float):
        text = f"{value:,.4g}" if abs(value) < 1e4 else f"{value:,.0f}"
    else:
        text = f"{value:,}"
    verdict = "" if ok is None else ("met" if ok else "NOT MET")
    rows.append((area, what, text, unit, goal, verdict))

def spread(name):
    over, p99 = get(name, "over_16ms"), get(name, "p99_ms")
    shows = get(name, "shows")
    if over is None or p99 is None:
        return None
    return f"{over:.0f}{'' if shows is None else f' of {shows:.0f}'} / {p99:.3g}"

def mbps(name):
    v = get(name, "bytes_per_second")
    return None if v is None else v / 1e6

# Codec
for label, name in [("Cp1251ToUtf8, tape text", "BM_Cp1251ToUtf8/0"),
                    ("Cp1251ToUtf8, all Cyrillic", "BM_Cp1251ToUtf8/1"),
                    ("Cp1251ToUtf8, all ASCII", "BM_Cp1251ToUtf8/2"),
                    ("Utf8ToCp1251, tape text", "BM_Utf8ToCp1251/0"),
                    ("Utf8ToCp1251, all Cyrillic", "BM_Utf8ToCp1251/1"),
                    ("Utf8ToCp1251, all ASCII", "BM_Utf8ToCp1251/2"),
                    ("AddFixedText encode (40-byte fields)", "BM_AddFixedTextEncode"),
                    ("AddFixedTextUtf8 encode", "BM_AddFixedTextUtf8Encode"),
                    ("GetText decode (40-byte fields)", "BM_GetTextDecode"),
                    ("GetTextUtf8 decode", "BM_GetTextUtf8Decode")]:
    v = mbps(name)
    row("codec", label, v, "MB/s", "> 0.0115 (wire)", None if v is None else v > 0.0115)

# KLEN pipeline
for label, name in [("link + cutter, blocks of 1000", "BM_KlenLink/1000"),
                    ("link + cutter, blocks of 4096", "BM_KlenLink/4096"),
                    ("whole job (TFDDataWriterRS), blocks of 1000", "BM_KlenJob/1000")]:
    row("KLEN", label + ": lines/s", get(name, "lines_per_s"), "lines/s")
    row("KLEN", label + ": throughput", get(name, "MB_per_s"), "MB/s")
    row("KLEN", label + ": client CPU", get(name, "cpu_s_per_MB"), "CPU s/MB")
    r = get(name, "wire_ratio")
    row("KLEN", label + ": CPU / wire time", r, "ratio", "< 0.01", None if r is None else r < 0.01)

# Window
w = "BM_WindowKlen"
v = get(w, "show_max_ms")
row("window", "real path: longest hand-out (show request)", v, "ms", "< 16", None if v is None else v < 16)
row("window", "real path: hand-outs at or over 16 ms / 99th percentile", spread(w), "count / ms")
row("window", "real path: longest GUI event of any kind", get(w, "event_max_ms"), "ms")
row("window", "real path: show requests / largest batch", None if get(w, "shows") is None else
    f"{get(w, 'shows'):.0f} / {get(w, 'max_batch_lines'):.0f}", "count / lines")
row("window", "real path: total for 1,000,000 lines", get(w, "total_s"), "s")
row("window", "real path: GUI time per 1000 lines", get(w, "show_ms_per_1k_lines"), "ms")
v = get(w, "peak_B_per_line")
t = get(w, "text_B_per_line")
row("window", "real path: peak heap per line", v, "B/line", None if t is None else f"<= {3*t:.0f} (3x text)",
    None if v is None or t is None else v <= 3 * t)
row("window", "real path: of which the line list", get(w, "flines_B_per_line"), "B/line")
row("window", "tape text per line (Windows-1251 + CR LF)", t, "B/line")
c = "BM_MemoCopy"
v = get(c, "copy_ms")
row("window", "memo: copy 1,000,000 selected lines (Ctrl+A, Ctrl+C)", v, "ms", "< 1000",
    None if v is None else v < 1000)
row("window", "memo: copy, GUI thread CPU", get(c, "copy_cpu_ms"), "ms")
row("window", "memo: floor, a text as long made and filled", get(c, "fill_floor_ms"), "ms")
row("window", "memo: heap taken by selecting all", get(c, "select_B_per_line"), "B/line")
row("window", "memo: copy peak heap per line (the copied text)", get(c, "copy_peak_B_per_line"), "B/line")
f = "BM_PlainMemoFloor"
row("window", "floor (plain QPlainTextEdit): longest append", get(f, "show_max_ms"), "ms")
row("window", "floor: total", get(f, "total_s"), "s")
row("window", "floor: peak heap per line", get(f, "peak_B_per_line"), "B/line")
for n in (250, 1000, 4000):
    s = f"BM_MemoSliced/{n}"
    row("window", f"window memo, slices of {n} lines: longest slice", get(s, "show_max_ms"), "ms")
    row("window", f"window memo, slices of {n} lines: total", get(s, "total_s"), "s")
for n in (250, 1000):
    s = f"BM_MemoBudgeted/{n}"
    v = get(s, "show_max_ms")
    row("window", f"proposed: 8 ms budget, slices of {n}: longest hand-out", v, "ms", "< 16",
        None if v is None else v < 16)
    row("window", f"proposed: 8 ms budget, slices of {n}: longest hand-out, GUI thread CPU",
        get(s, "show_max_cpu_ms"), "ms")
    row("window", f"proposed: 8 ms budget, slices of {n}: at or over 16 ms / 99th percentile", spread(s),
        "count / ms")
    row("window", f"proposed: 8 ms budget, slices of {n}: total", get(s, "total_s"), "s")
for n in (250, 4000):
    s = f"BM_DocumentOnly/{n}"
    row("window", f"QTextDocument alone (slices of {n}): heap per line", get(s, "peak_B_per_line"), "B/line")
    row("window", f"QTextDocument alone (slices of {n}): longest slice, CPU", get(s, "show_max_cpu_ms"), "ms")
    row("window", f"QTextDocument alone (slices of {n}): at or over 16 ms / 99th percentile", spread(s),
        "count / ms")
v = get("BM_CompactLineStore", "peak_B_per_line")
row("window", "compact line store (Windows-1251 + offsets): heap per line", v, "B/line",
    None if t is None else f"<= {3*t:.0f} (3x text)", None if v is None or t is None else v <= 3 * t)

# Device-data file
for op in ("Save", "Load"):
    for pct in (50, 100):
        n = f"BM_FDDFile{op}/{pct}"
        b = runs.get(n)
        real = None if b is None else b["real_time"]  # reported in ms
        row("file", f"{op.lower()} {pct}% of the largest ({get(n, 'entries') or 0:,.0f} PLUs+customers, "
            f"{get(n, 'file_MB') or 0:.1f} MB)", real, "ms")
        row("file", f"{op.lower()} {pct}%: time per 1000 entries", get(n, "ms_per_1k_entries"), "ms")
        row("file", f"{op.lower()} {pct}%: peak heap", get(n, "peak_heap_MB"), "MB")
        row("file", f"{op.lower()} {pct}%: peak heap / file size", get(n, "peak_x_file"), "x")

widths = [max(len(str(r[i])) for r in rows + [("area", "figure", "value", "unit", "goal", "verdict")]) for i in range(6)]
head = ("area", "figure", "value", "unit", "goal", "verdict")
print()
print(" | ".join(h.ljust(widths[i]) for i, h in enumerate(head)))
print("-+-".join("-" * w for w in widths))
for r in rows:
    print(" | ".join(str(c).rjust(widths[i]) if i == 2 else str(c).ljust(widths[i]) for i, c in enumerate(r)))
EOF
