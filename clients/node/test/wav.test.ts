import { strict as assert } from 'node:assert';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { finished } from 'node:stream/promises';
import { after, describe, test } from 'node:test';

import { createWavWriter, WavOptions } from '../src';
import { Parsed, parseWav } from './support';

const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'vesko-node-wav-'));
after(() => fs.rmSync(directory, { recursive: true, force: true }));

async function record(name: string, options: WavOptions, chunks: Float32Array[]): Promise<Parsed> {
  const file = path.join(directory, name);
  const writer = createWavWriter(file, options);
  for (const chunk of chunks) writer.write(chunk);
  writer.end();
  await finished(writer);
  assert.equal(writer.frames, chunks.reduce((n, c) => n + c.length, 0) / (options.channels ?? 1));
  return parseWav(file);
}

describe('WavWriter', () => {
  test('float32: the samples exactly, with a fact chunk, at the given rate', async () => {
    const chunks = [new Float32Array([0.5, -0.5, 1.5]), new Float32Array(0), new Float32Array([-2, 1e-8])];
    const wav = await record('float.wav', { sampleRate: 44100 }, chunks);
    assert.deepEqual(
      { format: wav.format, channels: wav.channels, rate: wav.rate, byteRate: wav.byteRate, blockAlign: wav.blockAlign, bits: wav.bits },
      { format: 3, channels: 1, rate: 44100, byteRate: 44100 * 4, blockAlign: 4, bits: 32 },
    );
    assert.equal(wav.factFrames, 5);
    const samples = Array.from({ length: 5 }, (_, i) => wav.data.readFloatLE(i * 4));
    assert.deepEqual(samples, Array.from(new Float32Array([0.5, -0.5, 1.5, -2, 1e-8])));
  });

  test('int16: clipped to full scale, interleaved channels counted as frames', async () => {
    const wav = await record('pcm.wav', { sampleRate: 48000, channels: 2, format: 'int16' }, [new Float32Array([1, -1, 2, -2, 0.5, 0])]);
    assert.deepEqual([wav.format, wav.channels, wav.blockAlign, wav.bits, wav.byteRate], [1, 2, 4, 16, 48000 * 4]);
    const samples = Array.from({ length: 6 }, (_, i) => wav.data.readInt16LE(i * 2));
    assert.deepEqual(samples, [32767, -32767, 32767, -32767, 16384, 0]);
  });

  test('a chunk of a subarray takes only its own samples', async () => {
    const whole = new Float32Array([9, 1, 2, 9]);
    const wav = await record('view.wav', { sampleRate: 8000 }, [whole.subarray(1, 3)]);
    assert.deepEqual([wav.data.readFloatLE(0), wav.data.readFloatLE(4), wav.data.length], [1, 2, 8]);
  });

  test('destroyed half way (a failed run), the file is still a valid WAV of what was written', async () => {
    const file = path.join(directory, 'aborted.wav');
    const writer = createWavWriter(file, { sampleRate: 48000 });
    await new Promise<void>((resolve, reject) => writer.write(new Float32Array([0.25, 0.75]), (e) => (e ? reject(e) : resolve())));
    writer.destroy(new Error('the helper crashed'));
    await assert.rejects(finished(writer), /the helper crashed/);
    const wav = parseWav(file);
    assert.equal(wav.factFrames, 2);
    assert.deepEqual([wav.data.readFloatLE(0), wav.data.readFloatLE(4)], [0.25, 0.75]);
  });

  test('rejects what is not a Float32Array, and rates that are not rates', async () => {
    const writer = createWavWriter(path.join(directory, 'wrong.wav'), { sampleRate: 48000 });
    writer.write(Buffer.alloc(8));
    await assert.rejects(finished(writer), /Float32Array/);
    for (const sampleRate of [0, -48000, NaN]) assert.throws(() => createWavWriter('unused.wav', { sampleRate }), RangeError);
  });
});
