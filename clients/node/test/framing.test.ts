import { strict as assert } from 'node:assert';
import { describe, test } from 'node:test';

import { parseEventLine, parseInputsLine } from '../src/events';
import { LineSplitter, SampleFramer } from '../src/framing';

// Cuts `bytes` into pieces of the given sizes, cycling through them.
function cut(bytes: Buffer, sizes: number[]): Buffer[] {
  const pieces: Buffer[] = [];
  for (let at = 0, i = 0; at < bytes.length; at += sizes[i % sizes.length], ++i) {
    pieces.push(bytes.subarray(at, at + sizes[i % sizes.length]));
  }
  return pieces;
}

const cuts: Array<[string, number[]]> = [
  ['a byte at a time', [1]],
  ['3 and 5 bytes', [3, 5]],
  ['an empty piece between others', [2, 0, 6]],
  ['all at once', [1 << 20]],
];

describe('SampleFramer', () => {
  const samples = new Float32Array([0, -1, 1, 0.5, -0.25, 3.4028234663852886e38, 1e-45, NaN, 7]);
  const bytes = Buffer.from(samples.buffer);

  for (const [name, sizes] of cuts) {
    test(`gives every sample whole, in order, from ${name}`, () => {
      const framer = new SampleFramer();
      const out: number[] = [];
      for (const piece of cut(bytes, sizes)) {
        const chunk = framer.push(piece);
        if (chunk) {
          assert.ok(chunk instanceof Float32Array);
          out.push(...chunk);
        }
      }
      assert.deepEqual(out, Array.from(samples));
      assert.equal(framer.pendingBytes, 0);
    });
  }

  test('reads a Buffer that sits at an odd offset of shared memory', () => {
    const shared = Buffer.alloc(bytes.length + 3);
    bytes.copy(shared, 3);
    const chunk = new SampleFramer().push(shared.subarray(3));
    assert.deepEqual(Array.from(chunk!), Array.from(samples));
  });

  test('owns its chunks: reusing the read buffer changes nothing delivered', () => {
    const framer = new SampleFramer();
    const buffer = Buffer.from(new Float32Array([1, 2]).buffer);
    const first = framer.push(buffer)!;
    buffer.fill(0);
    assert.deepEqual(Array.from(first), [1, 2]);
  });
});

describe('LineSplitter', () => {
  const text = '{"message":"été ♪"}\n{"a":1}\n\nlast without newline';
  for (const [name, sizes] of cuts) {
    test(`gives whole lines, multi-byte characters intact, from ${name}`, () => {
      const splitter = new LineSplitter();
      const lines: string[] = [];
      for (const piece of cut(Buffer.from(text), sizes)) lines.push(...splitter.push(piece));
      assert.deepEqual(lines, ['{"message":"été ♪"}', '{"a":1}', '']);
      assert.equal(splitter.end(), 'last without newline');
      assert.equal(splitter.end(), null);
    });
  }
});

describe('parseEventLine', () => {
  const cases: Array<[string, string, unknown]> = [
    ['started', '{"event":"started","sampleRate":48000.0,"channels":2}', { event: 'started', started: { sampleRate: 48000, channels: 2 } }],
    ['started without a rate is no start', '{"event":"started","channels":2}', { event: 'other', line: { event: 'started', channels: 2 } }],
    ['error', '{"event":"error","message":"unsupported","status":0}', { event: 'error', message: 'unsupported', status: 0 }],
    ['a usage line', 'usage: vesko-audio probe | tap | watch [--exclude-bundle <prefix>]', null],
    ['a JSON value that is no object', '[1,2]', null],
  ];
  for (const [name, text, expected] of cases) {
    test(name, () => assert.deepEqual(parseEventLine(text), expected));
  }

  const warnings: Array<[string, Record<string, unknown>]> = [
    ['{"event":"warning","message":"frames filled","frames":4096,"status":0}', { message: 'frames filled', status: 0, frames: 4096 }],
    ['{"event":"warning","message":"rate converted","sampleRate":44100.0,"status":0}', { message: 'rate converted', status: 0, sampleRate: 44100 }],
    ['{"event":"warning","message":"warnings dropped","count":12,"status":0}', { message: 'warnings dropped', status: 0, count: 12 }],
    ['{"event":"warning","message":"server lost","status":0,"count":3}', { message: 'server lost', status: 0, count: 3 }],
    // A message this package does not know, and a field it does not know, come through.
    ['{"event":"warning","message":"capture stalled","status":-5,"since":2.5}', { message: 'capture stalled', status: -5 }],
  ];
  for (const [text, expected] of warnings) {
    test(`warning ${expected.message}`, () => {
      const parsed = parseEventLine(text);
      assert.equal(parsed?.event, 'warning');
      const { line, ...fields } = (parsed as unknown as { warning: Record<string, unknown> }).warning;
      assert.deepEqual(fields, expected);
      assert.deepEqual(line, JSON.parse(text));
    });
  }
});

describe('parseInputsLine', () => {
  const cases: Array<[string, unknown]> = [
    ['{"inputs":[]}', []],
    ['{"inputs":[{"pid":412,"bundle":"us.zoom.xos"},{"pid":-1,"bundle":""}]}', [{ pid: 412, bundle: 'us.zoom.xos' }, { pid: -1, bundle: '' }]],
    ['{"inputs":[{"pid":"412","bundle":"x"}]}', null],
    ['{"outputs":[]}', null],
    ['not json', null],
  ];
  for (const [text, expected] of cases) test(text, () => assert.deepEqual(parseInputsLine(text), expected));
});
