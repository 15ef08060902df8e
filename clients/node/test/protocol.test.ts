// The parent's half of the protocol against a stand-in helper (test/fixtures/fake-helper.js), for
// what the real helper does not do on demand.
import { strict as assert } from 'node:assert';
import { once } from 'node:events';
import { describe, test } from 'node:test';

import { HelperError, tap, TapWarning } from '../src';
import { fakeHelper } from './support';

const fake = (mode: string) => ({ helperPath: fakeHelper, env: { ...process.env, FAKE_MODE: mode } });

describe('tap over a helper that writes in pieces', () => {
  test('samples, events and warnings arrive whole, typed, and the first chunk after started', async () => {
    const run = tap(fake('pieces'));
    const order: string[] = [];
    const warnings: TapWarning[] = [];
    run.on('started', () => order.push('started'));
    run.on('warning', (warning) => warnings.push(warning));
    const samples: number[] = [];
    for await (const chunk of run) {
      assert.ok(chunk instanceof Float32Array);
      if (samples.length === 0) order.push('data');
      samples.push(...chunk);
      if (samples.length === 1000) break;
    }
    await run.stop();
    assert.deepEqual(await run.started, { sampleRate: 48000, channels: 2 });
    assert.deepEqual(order, ['started', 'data']);
    assert.deepEqual(samples, Array.from({ length: 1000 }, (_, i) => i));
    assert.deepEqual(
      warnings.map(({ line, ...fields }) => fields),
      [
        { message: 'frames filled', status: 0, frames: 4096 },
        { message: 'rate converted', status: 0, sampleRate: 44100 },
        { message: 'a new one, été ♪', status: -5 },
      ],
    );
    assert.equal(warnings[2].line.extra, true);
  });
});

describe('stop()', () => {
  // The protocol offers two ways to end: each helper here takes only one of them, or neither.
  const cases: Array<{ mode: string; takes: string; failure?: string }> = [
    { mode: 'eof only', takes: 'end of file on stdin only' },
    { mode: 'sigterm only', takes: 'SIGTERM only' },
    { mode: 'stubborn', takes: 'neither', failure: 'stop timeout' },
  ];
  for (const { mode, takes, failure } of cases) {
    test(`a helper that takes ${takes}: ${failure ? `killed, ${failure}` : 'ends as asked'}`, async () => {
      const run = tap({ ...fake(mode), stopTimeoutMs: 500 });
      await run.started;
      const ended = failure ? null : once(run, 'end');
      run.resume();
      const begin = Date.now();
      if (failure) {
        await assert.rejects(run.stop(), (error: HelperError) => error.kind === failure && error.signal === 'SIGKILL');
      } else {
        await run.stop();
        await ended;
      }
      assert.ok(Date.now() - begin < (failure ? 1500 : 1000), `took ${Date.now() - begin} ms`);
    });
  }
});

describe('failures of tap reach the parent', () => {
  const beforeStart: Array<{ name: string; mode?: string; path?: string; expect: Partial<HelperError>; text: RegExp }> = [
    { name: 'no helper at the path', path: '/nonexistent/vesko-audio', expect: { kind: 'spawn', code: 'ENOENT' }, text: /cannot start the helper at \/nonexistent\/vesko-audio: ENOENT/ },
    { name: 'a usage error', mode: 'usage', expect: { kind: 'exit', exitCode: 2 }, text: /exited with status 2: usage: vesko-audio/ },
    { name: 'no started line in time', mode: 'silent', expect: { kind: 'start timeout' }, text: /no started line within 300 ms/ },
  ];
  for (const { name, mode, path, expect, text } of beforeStart) {
    test(`before started, ${name}: started rejects, and nothing is thrown unasked`, async () => {
      const run = tap({ ...fake(mode ?? 'silent'), ...(path ? { helperPath: path } : {}), startTimeoutMs: 300 });
      const error: HelperError = await run.started.then(
        () => assert.fail('started resolved'),
        (e) => e,
      );
      assert.ok(error instanceof HelperError);
      assert.match(error.message, text);
      for (const [key, value] of Object.entries(expect)) assert.equal(error[key as keyof HelperError], value, key);
      await assert.rejects(run.stop(), (e) => e === error);
    });
  }

  test('before started, an async iterator gets the failure too', async () => {
    const run = tap({ helperPath: '/nonexistent/vesko-audio' });
    await assert.rejects(
      (async () => {
        for await (const _ of run) assert.fail('no samples without a helper');
      })(),
      (error: HelperError) => error.kind === 'spawn',
    );
  });

  const afterStart: Array<{ mode: string; expect: Partial<HelperError> }> = [
    { mode: 'quits', expect: { kind: 'exit', exitCode: 0 } },
    { mode: 'crashes', expect: { kind: 'signal', signal: 'SIGSEGV' } },
  ];
  for (const { mode, expect } of afterStart) {
    test(`after started, a helper that ${mode}: the stream errors, never a quiet end`, async () => {
      const run = tap(fake(mode));
      await run.started;
      let received = 0;
      const error: HelperError = await (async () => {
        for await (const chunk of run) received += chunk.length;
      })().then(
        () => assert.fail('the stream ended quietly'),
        (e) => e,
      );
      assert.equal(received, 1024, 'what the helper wrote before it ended is delivered first');
      for (const [key, value] of Object.entries(expect)) assert.equal(error[key as keyof HelperError], value, key);
      await assert.rejects(run.stop(), (e) => e === error);
    });
  }
});
