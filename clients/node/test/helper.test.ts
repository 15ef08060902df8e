// The package against the real helper built from this repository, over a private PipeWire +
// WirePlumber started for this file and stopped after it: real players and recorders, and
// assertions on the captured signal itself.
import { strict as assert } from 'node:assert';
import { execFile } from 'node:child_process';
import { once } from 'node:events';
import * as path from 'node:path';
import { pipeline } from 'node:stream/promises';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';

import { AudioInput, createWavWriter, HelperError, probe, tap, Tap, TapWarning, watch } from '../src';
import {
  Client,
  concat,
  helperPath,
  microphoneRecorder,
  packageRoot,
  parseWav,
  player,
  PrivateServer,
  sleep,
  toneAmplitude,
  toneWav,
  zeroRuns,
} from './support';

const server = new PrivateServer();
let helper = '';
let tone440 = '';
let tone660 = '';

before(async () => {
  helper = helperPath();
  server.start();
  tone440 = await toneWav(path.join(server.directory, 'tone-440.wav'), 440, 0.5, 60);
  tone660 = await toneWav(path.join(server.directory, 'tone-660.wav'), 660, 0.5, 60);
});
after(() => server.stop());

const options = () => ({ helperPath: helper, env: server.env });

async function withClients<T>(clients: Client[], body: () => Promise<T>): Promise<T> {
  try {
    return await body();
  } finally {
    await Promise.all(clients.map((client) => client.stop()));
  }
}

/** Reads `run` for `seconds` of samples at its started rate, after dropping the first `skip` seconds. */
async function read(run: Tap, seconds: number, skip = 0): Promise<Float32Array> {
  const { sampleRate } = await run.started;
  const chunks: Float32Array[] = [];
  let skipped = 0;
  let kept = 0;
  for await (const chunk of run) {
    if (skipped < skip * sampleRate) {
      skipped += chunk.length;
      continue;
    }
    chunks.push(chunk);
    kept += chunk.length;
    if (kept >= seconds * sampleRate) break;
  }
  return concat(chunks);
}

describe('probe', () => {
  test('says capture can work when a server answers, and not without one', async () => {
    assert.equal((await probe(options())).supported, true);
    const alone = await probe({ helperPath: helper, env: server.noServerEnv() });
    assert.deepEqual([alone.supported, alone.permission], [false, 'unknown']);
  });
});

describe('tap', () => {
  test('captures a playing tone at its level, and only that', async () => {
    await withClients([player(server.env, tone440, 'org.example.kept')], async () => {
      const run = tap(options());
      const { sampleRate } = await run.started;
      const samples = await read(run, 2, 1);
      await run.stop();
      assert.ok(Math.abs(toneAmplitude(samples, sampleRate, 440) - 0.5) < 0.05, `440 Hz at ${toneAmplitude(samples, sampleRate, 440)}`);
      assert.ok(toneAmplitude(samples, sampleRate, 660) < 0.01);
    });
  });

  // Without the exclusion the 660 Hz player is heard: that shows it plays at all.
  const exclusions: Array<{ excludeBundles: string[]; heard660: boolean }> = [
    { excludeBundles: [], heard660: true },
    { excludeBundles: ['org.example.left'], heard660: false },
  ];
  for (const { excludeBundles, heard660 } of exclusions) {
    test(`excluding [${excludeBundles}]: the 660 Hz application is ${heard660 ? 'heard' : 'left out'}`, async () => {
      const players = [player(server.env, tone440, 'org.example.kept'), player(server.env, tone660, 'org.example.left.out')];
      await withClients(players, async () => {
        const run = tap({ ...options(), excludeBundles });
        const { sampleRate } = await run.started;
        const samples = await read(run, 2, 1);
        await run.stop();
        assert.ok(Math.abs(toneAmplitude(samples, sampleRate, 440) - 0.5) < 0.05);
        const level660 = toneAmplitude(samples, sampleRate, 660);
        if (heard660) assert.ok(Math.abs(level660 - 0.5) < 0.05, `660 Hz at ${level660}`);
        else assert.ok(level660 < 0.005, `660 Hz at ${level660}`);
      });
    });
  }

  test('a consumer paused for 5 s gets the time it missed as zeros, with frames filled', async () => {
    await withClients([player(server.env, tone440, 'org.example.kept')], async () => {
      const run = tap(options());
      const warnings: TapWarning[] = [];
      run.on('warning', (warning) => warnings.push(warning));
      const { sampleRate } = await run.started;
      const chunks: Float32Array[] = [];
      let count = 0;
      let begin = 0;
      let paused = false;
      for await (const chunk of run) {
        if (begin === 0) begin = Date.now();
        chunks.push(chunk);
        count += chunk.length;
        if (!paused && count >= sampleRate) {
          paused = true;
          await sleep(5000);
        }
        // 3 s past the pause: the zeros and every frames filled line (one a second at most) are in.
        if (count >= 9 * sampleRate) break;
      }
      const elapsed = (Date.now() - begin) / 1000;
      await run.stop();
      const filled = warnings.filter((w) => w.message === 'frames filled').reduce((sum, w) => sum + (w.frames ?? 0), 0);
      // After the first second, which may begin before the player is linked: only filled frames
      // are runs of zeros inside a playing tone.
      const zeros = zeroRuns(concat(chunks).subarray(sampleRate), 100);
      // The package holds 1 s, the helper and the pipe less than 2 s more: over a second is lost.
      assert.ok(filled >= sampleRate, `frames filled: ${filled}`);
      assert.ok(zeros >= filled * 0.95 && zeros <= filled * 1.05 + sampleRate * 0.05, `zeros ${zeros}, filled ${filled}`);
      // Zeros stand in for the lost time: the count still follows the clock.
      assert.ok(Math.abs(count / sampleRate - elapsed) < elapsed * 0.02 + 0.1, `${count / sampleRate} s in ${elapsed} s`);
      assert.ok(Math.abs(toneAmplitude(chunks.at(-1)!, sampleRate, 440) - 0.5) < 0.15, 'the tone is back after the gap');
    });
  });

  // stop() ends the helper within a second from every state a parent can be in.
  // The stream then ends once what the helper wrote is read.
  const stops: Array<{ state: string; prepare: (run: Tap) => Promise<void> }> = [
    { state: 'right after tap()', prepare: async () => {} },
    { state: 'while samples flow', prepare: async (run) => void (run.resume(), await run.started, await sleep(500)) },
    // The package has stopped reading the helper's stdout, which must be drained for it to exit.
    { state: 'while nobody reads', prepare: async (run) => void (await run.started, await sleep(4000)) },
  ];
  for (const { state, prepare } of stops) {
    test(`stop() ${state} ends the helper within 1 s`, async () => {
      const run = tap(options());
      run.started.catch(() => {});
      const ended = new Promise<void>((resolve, reject) => {
        run.once('end', resolve);
        run.once('error', reject);
      });
      await prepare(run);
      const begin = Date.now();
      await run.stop();
      const took = Date.now() - begin;
      assert.ok(took < 1000, `stop() took ${took} ms`);
      run.resume();
      await ended;
    });
  }

  // A helper ended from outside is reported, never a silent end of the data.
  const kills: Array<{ signal: NodeJS.Signals; expect: Partial<HelperError> }> = [
    { signal: 'SIGKILL', expect: { kind: 'signal', signal: 'SIGKILL' } },
    { signal: 'SIGTERM', expect: { kind: 'exit', exitCode: 0 } },
  ];
  for (const { signal, expect } of kills) {
    test(`a helper ended by ${signal} from outside fails the stream`, async () => {
      const run = tap(options());
      await run.started;
      setTimeout(() => process.kill(run.pid!, signal), 300);
      const error = await read(run, 60).then(
        () => assert.fail('the stream ended quietly'),
        (e: HelperError) => e,
      );
      for (const [key, value] of Object.entries(expect)) assert.equal(error[key as keyof HelperError], value, key);
    });
  }

  test('a helper killed while nobody reads: the error comes at once, not when reading resumes', async () => {
    const run = tap(options());
    await run.started;
    await sleep(2500); // the package's buffer is full and it has stopped reading the pipe
    const failed = once(run, 'error');
    const begin = Date.now();
    process.kill(run.pid!, 'SIGKILL');
    const [error] = (await failed) as [HelperError];
    assert.equal(error.signal, 'SIGKILL');
    assert.ok(Date.now() - begin < 1000, `${Date.now() - begin} ms`);
  });
});

describe('failures are clear rejections', () => {
  const starts = {
    tap: (o: object) => tap(o).started,
    watch: (o: object) => watch(o).ready,
    probe: (o: object) => probe(o),
  };
  for (const [command, start] of Object.entries(starts)) {
    test(`${command} with no helper at the path`, async () => {
      const missing = path.join(server.directory, 'no-such-helper');
      await assert.rejects(start({ helperPath: missing, env: server.env }), (error: HelperError) => {
        assert.ok(error instanceof HelperError);
        assert.deepEqual([error.kind, error.code, error.command], ['spawn', 'ENOENT', command]);
        assert.ok(error.message.includes(missing), error.message);
        return true;
      });
    });
  }
  for (const command of ['tap', 'watch'] as const) {
    test(`${command} without a server: the helper's error line, message and status`, async () => {
      await assert.rejects(starts[command]({ helperPath: helper, env: server.noServerEnv() }), (error: HelperError) => {
        assert.deepEqual(
          [error.kind, error.helperMessage, error.status, error.exitCode],
          ['error line', 'unsupported', 0, 1],
        );
        assert.equal(error.message, `vesko-audio ${command}: failed: unsupported (status 0)`);
        return true;
      });
    });
  }
});

describe('watch', () => {
  test('reports a microphone recorder by pid and bundle, leaves an excluded one out, and sees it go', async () => {
    const run = watch({ ...options(), excludeBundles: ['org.example.hidden'] });
    const lists: AudioInput[][] = [];
    run.on('inputs', (inputs) => lists.push(inputs));
    assert.deepEqual(await run.ready, []);
    const hidden = microphoneRecorder(server.env, 'org.example.hidden.recorder');
    const seen = microphoneRecorder(server.env, 'org.example.recorder');
    const listed = (client: Client) => (run.inputs ?? []).some((input) => input.pid === client.pid);
    await withClients([hidden, seen], async () => {
      for (let i = 0; i < 100 && !listed(seen); ++i) await sleep(100);
      assert.deepEqual(run.inputs, [{ pid: seen.pid, bundle: 'org.example.recorder' }]);
      await seen.stop();
      for (let i = 0; i < 100 && listed(seen); ++i) await sleep(100);
      assert.deepEqual(run.inputs, []);
    });
    await run.stop();
    assert.ok(lists.every((inputs) => inputs.every((input) => input.pid !== hidden.pid)), JSON.stringify(lists));
  });

  test('a watch killed from outside emits error, never just falls silent', async () => {
    const run = watch(options());
    await run.ready;
    const failed = once(run, 'error');
    process.kill(run.pid!, 'SIGKILL');
    const [error] = (await failed) as [HelperError];
    assert.deepEqual([error.kind, error.signal, error.command], ['signal', 'SIGKILL', 'watch']);
  });
});

describe('the examples', () => {
  // pipeline() reads in flowing mode, where chunks leave the stream without read().
  test('pipeline(tap, WAV writer) until stop(): every second captured, none filled', async () => {
    const file = path.join(server.directory, 'pipeline.wav');
    const warnings: TapWarning[] = [];
    let elapsed = 0;
    await withClients([player(server.env, tone440, 'org.example.meeting')], async () => {
      const run = tap(options());
      run.on('warning', (warning) => warnings.push(warning));
      const { sampleRate } = await run.started;
      const saved = pipeline(run, createWavWriter(file, { sampleRate }));
      const begin = Date.now();
      await sleep(4000);
      await run.stop();
      elapsed = (Date.now() - begin) / 1000;
      await saved;
    });
    const wav = parseWav(file);
    const seconds = wav.data.length / 4 / wav.rate;
    assert.ok(Math.abs(seconds - elapsed) < 0.3, `${seconds} s in ${elapsed} s`);
    assert.deepEqual(warnings.filter((w) => w.message === 'frames filled'), []);
  });

  test('records 10 s to a WAV file, leaving the recorder\'s own sounds out', async () => {
    const file = path.join(server.directory, 'example.wav');
    const players = [player(server.env, tone440, 'org.example.meeting'), player(server.env, tone660, 'com.example.recorder')];
    await withClients(players, async () => {
      await promisify(execFile)(process.execPath, [path.join(packageRoot, 'examples/record.js'), file], {
        env: { ...server.env, VESKO_HELPER: helper },
        timeout: 30000,
      });
    });
    const wav = parseWav(file);
    assert.deepEqual([wav.format, wav.channels], [3, 1]);
    const samples = new Float32Array(wav.data.buffer.slice(wav.data.byteOffset, wav.data.byteOffset + wav.data.length));
    assert.equal(samples.length, 10 * wav.rate);
    const last = samples.subarray(wav.rate);
    assert.ok(Math.abs(toneAmplitude(last, wav.rate, 440) - 0.5) < 0.05);
    assert.ok(toneAmplitude(last, wav.rate, 660) < 0.005);
  });
});

// Last: it restarts the server.
describe('the server going away and coming back', () => {
  test('server lost, then server back, as typed warnings, while the samples keep their time', async () => {
    const run = tap(options());
    const warnings: TapWarning[] = [];
    run.on('warning', (warning) => warnings.push(warning));
    const { sampleRate } = await run.started;
    let count = 0;
    run.on('data', (chunk: Float32Array) => (count += chunk.length));
    const until = async (message: string) => {
      for (let i = 0; i < 100 && !warnings.some((w) => w.message === message); ++i) await sleep(100);
      assert.ok(warnings.some((w) => w.message === message), `no ${message}: ${JSON.stringify(warnings)}`);
    };
    await sleep(500);
    const begin = Date.now();
    const from = count;
    server.stop(false);
    await until('server lost');
    await sleep(1000);
    server.start();
    await until('server back');
    await sleep(500);
    const seconds = (Date.now() - begin) / 1000;
    assert.ok(Math.abs((count - from) / sampleRate - seconds) < seconds * 0.05 + 0.2, `${(count - from) / sampleRate} s in ${seconds} s`);
    await run.stop();
    const order = warnings.map((w) => w.message).filter((m) => m === 'server lost' || m === 'server back');
    assert.deepEqual(order, ['server lost', 'server back']);
  });
});
