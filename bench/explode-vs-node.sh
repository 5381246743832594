#!/usr/bin/env bash
# By hand, never in CI: the explode benchmark next to the independent
# decoder of the npm package node-pkware, on the same streams, in one run.
# Installs the package into a temporary folder (needs the npm registry).
#   bench/explode-vs-node.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bench=$build/bench/bench_explode
[ -x "$bench" ] || scripts/build.sh "$build"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mkdir "$tmp/streams"
"$bench" --write-streams "$tmp/streams"
npm install --prefix "$tmp" --no-audit --no-fund --silent node-pkware@5.1.0 >/dev/null

cat > "$tmp/measure.mjs" <<'JS'
// Decodes each stream through the package's stream API for about a second
// and prints MB/s of output; the output is compared with the original once.
import { readFileSync, readdirSync } from 'node:fs';
import { Readable, Writable } from 'node:stream';
import { explode, stream } from 'node-pkware';

const dir = process.argv[2];

function decode(data) {
  return new Promise((resolve, reject) => {
    const parts = [];
    Readable.from([data])
      .pipe(stream.through(explode()).on('error', reject))
      .pipe(new Writable({ write(chunk, _, done) { parts.push(chunk); done(); } }))
      .on('finish', () => resolve(Buffer.concat(parts)))
      .on('error', reject);
  });
}

for (const file of readdirSync(dir).filter(f => f.endsWith('.imploded')).sort()) {
  const data = readFileSync(`${dir}/${file}`);
  const raw = readFileSync(`${dir}/${file.replace('.imploded', '.raw')}`);
  const first = await decode(data);
  const same = first.equals(raw) ? 'output matches' : 'OUTPUT DIFFERS';
  let runs = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  while (elapsed < 1.0) {
    await decode(data);
    runs += 1;
    elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  }
  const rate = raw.length * runs / elapsed / 1e6;
  console.log(`node-pkware explode/${file.replace('.imploded', '')}  ${rate.toFixed(1)} MB/s  (${same})`);
}
JS

echo "== node-pkware 5.1.0 (independent decoder), same streams"
node "$tmp/measure.mjs" "$tmp/streams"
echo "== our decoder (MB_out = MB/s of output)"
"$bench" --benchmark_counters_tabular=true
