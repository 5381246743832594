// Writes the implode test vectors of tests/data/implode with node-pkware, an
// implementation independent of ours, and cross-checks our encoder against
// it. Run by hand through make-vectors.sh, never by the build or the tests.
//
//   node make-vectors.mjs OUT_DIR [MKIMPLODE]
//
// For every vector: NAME.in (the input) and NAME.imploded (node-pkware's
// stream). With MKIMPLODE (the path of our tools/mkmachine encoder), each
// input is also imploded by ours and expanded by node-pkware's explode, and
// the script fails unless that gives the input back.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Readable } from 'node:stream';
import { Compression, DictionarySize, explode, implode, stream } from 'node-pkware';

const [outDir, mkimplode] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: node make-vectors.mjs OUT_DIR [MKIMPLODE]');
  process.exit(2);
}

// A deterministic pseudo-random generator (xorshift32), so the inputs are
// the same on every run.
function generator(seed) {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x;
  };
}

// CR LF text with repeats both near (a few lines) and far (over 1024 and
// 2048 bytes back), so that the dictionary size changes the stream.
function textInput() {
  const next = generator(1995);
  const words = ['device', 'driver', 'system', 'windows', 'memory', 'file', 'setup',
    'virtual', 'kernel', 'restore', 'snapshot', 'registry', 'backup', 'cabinet'];
  const lines = [];
  for (let i = 0; i < 90; i++) {
    const n = 3 + (next() % 8);
    const line = [];
    for (let j = 0; j < n; j++) line.push(words[next() % words.length]);
    lines.push(`${i % 7 === 0 ? '[' + line[0] + ']' : line.join(' ') + '=' + (next() % 1000)}`);
  }
  const block = lines.join('\r\n') + '\r\n';
  return Buffer.from(block + block.slice(0, 1500) + block.slice(200, 900) + block);
}

// Bytes of every value: random runs, short repeats and a far repeat.
function binaryInput() {
  const next = generator(31337);
  const out = [];
  for (let i = 0; i < 3000; i++) out.push(next() & 0xff);
  for (let i = 0; i < 400; i++) out.push(out[out.length - 3]);
  for (let i = 0; i < 1200; i++) out.push(out[i + 100]);
  for (let i = 0; i < 256; i++) out.push(i);
  for (let i = 0; i < 2000; i++) out.push(out[i + 700] ^ (i % 97 === 0 ? 0x55 : 0));
  return Buffer.from(out);
}

// More than 64 KiB of mostly incompressible bytes, for decoders' long runs.
function largeInput() {
  const next = generator(4242);
  const out = Buffer.alloc(70000);
  for (let i = 0; i < out.length; i++) out[i] = i % 1000 < 900 ? next() & 0xff : out[i - 4000 > 0 ? i - 4000 : 0];
  return out;
}

// Implode through the stream API, collecting exactly the chunks written.
function nodeImplode(input, literals, dictionary) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    Readable.from([input])
      .pipe(stream.through(implode(literals, dictionary)))
      .on('data', (chunk) => chunks.push(chunk))
      .on('error', reject)
      .on('end', () => resolve(Buffer.concat(chunks)));
  });
}

function nodeExplode(input) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    Readable.from([input])
      .pipe(stream.through(explode()))
      .on('data', (chunk) => chunks.push(chunk))
      .on('error', reject)
      .on('end', () => resolve(Buffer.concat(chunks)));
  });
}

const modes = { binary: [Compression.Binary, 'binary'], ascii: [Compression.Ascii, 'ascii'] };
const dictionaries = {
  1024: DictionarySize.Small,
  2048: DictionarySize.Medium,
  4096: DictionarySize.Large,
};

const vectors = [{ name: 'aiai-binary-1024', input: Buffer.from('AIAIAIAIAIAIA'), mode: 'binary', dict: 1024 }];
for (const [kind, input] of [['text', textInput()], ['binary', binaryInput()]]) {
  for (const mode of Object.keys(modes)) {
    for (const dict of Object.keys(dictionaries)) {
      vectors.push({ name: `${kind}-${mode}-${dict}`, input, mode, dict: Number(dict) });
    }
  }
}
vectors.push({ name: 'large-binary-4096', input: largeInput(), mode: 'binary', dict: 4096 });
vectors.push({ name: 'large-ascii-2048', input: largeInput(), mode: 'ascii', dict: 2048 });

let failures = 0;
const work = mkimplode ? mkdtempSync(join(tmpdir(), 'vectors-')) : null;
for (const v of vectors) {
  const imploded = await nodeImplode(v.input, modes[v.mode][0], dictionaries[v.dict]);
  const back = await nodeExplode(imploded);
  if (!back.equals(v.input)) {
    console.error(`${v.name}: node-pkware does not expand its own stream back`);
    failures++;
    continue;
  }
  writeFileSync(join(outDir, `${v.name}.in`), v.input);
  writeFileSync(join(outDir, `${v.name}.imploded`), imploded);
  let note = `${v.name}: ${v.input.length} -> ${imploded.length} bytes`;
  if (mkimplode) {
    const inPath = join(work, 'in');
    const outPath = join(work, 'out');
    writeFileSync(inPath, v.input);
    execFileSync(mkimplode, [v.mode, String(v.dict), inPath, outPath]);
    const ours = readFileSync(outPath);
    const expanded = await nodeExplode(ours);
    if (expanded.equals(v.input)) {
      note += `; ours ${ours.length} bytes, expanded by node-pkware: same bytes`;
    } else {
      note += '; ours NOT expanded to the same bytes by node-pkware';
      failures++;
    }
  }
  console.log(note);
}
if (work) rmSync(work, { recursive: true, force: true });
process.exit(failures ? 1 : 0);
