#!/usr/bin/env bash
# By hand, never in CI: bench_explode with the independent decoder of the npm
# package node-pkware measured on the same streams in the same run, and
# optionally an independent C decoder built outside the tree as a shared
# library with a blast() function (see bench/explode.cpp).
# Installs the package into a temporary folder (needs the npm registry).
#   bench/explode-vs-node.sh [BUILD_DIR [BLAST_LIBRARY]]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
blast=${2:-}
bench=$build/bench/bench_explode
[ -x "$bench" ] || scripts/build.sh "$build"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mkdir "$tmp/streams"
"$bench" --write-streams "$tmp/streams"
npm install --prefix "$tmp" --no-audit --no-fund --silent node-pkware@5.1.0 >/dev/null

cat > "$tmp/measure.mjs" <<'JS'
// Decodes each stream through the package's stream API, the median of 11
// runs of at least 50 ms, and prints "name MB/s" (MB/s of output); a stream
// whose output differs from the original gets no figure.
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
  const name = file.replace('.imploded', '');
  const data = readFileSync(`${dir}/${file}`);
  const raw = readFileSync(`${dir}/${name}.raw`);
  if (!(await decode(data)).equals(raw)) {
    console.error(`node-pkware: ${name}: output differs`);
    continue;
  }
  const rates = [];
  for (let round = 0; round < 11; ++round) {
    let runs = 0;
    const start = process.cpuUsage();
    let elapsed = 0;
    while (elapsed < 0.05) {
      await decode(data);
      runs += 1;
      const used = process.cpuUsage(start);
      elapsed = (used.user + used.system) / 1e6;
    }
    rates.push(raw.length * runs / elapsed / 1e6);
  }
  rates.sort((a, b) => a - b);
  console.log(`${name} ${rates[5].toFixed(1)}`);
}
JS

node "$tmp/measure.mjs" "$tmp/streams" > "$tmp/node.txt"
if [ -n "$blast" ]; then
  "$bench" --node "$tmp/node.txt" --blast "$blast"
else
  "$bench" --node "$tmp/node.txt"
fi
