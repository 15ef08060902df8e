// What the tests share: the helper under test, the private PipeWire server, real players and
// recorders, and measurements of the captured signal.
import { strict as assert } from 'node:assert';
import { ChildProcess, execFileSync, spawn } from 'node:child_process';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { finished } from 'node:stream/promises';

import { createWavWriter } from '../src';

export const packageRoot = path.resolve(__dirname, '../..');
const repositoryRoot = path.resolve(packageRoot, '../..');

/** The helper built from this repository: VESKO_HELPER, else the default build directory's. */
export function helperPath(): string {
  const helper = process.env.VESKO_HELPER ?? path.join(repositoryRoot, 'build/src/vesko-audio');
  if (!fs.existsSync(helper)) {
    throw new Error(`no helper at ${helper}: build it (cmake --build build) or set VESKO_HELPER`);
  }
  return helper;
}

export const fakeHelper = path.join(packageRoot, 'test/fixtures/fake-helper.js');

export const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Variables that would lead a client to a user's own session. */
const sessionVariables = ['PIPEWIRE_REMOTE', 'DBUS_SESSION_BUS_ADDRESS', 'PULSE_SERVER', 'PIPEWIRE_PROPS'];

/**
 * The private PipeWire + WirePlumber of scripts/private-pipewire.sh: own runtime, config and state
 * directories in a temporary directory, stopped by process id. `env` reaches it and nothing else.
 */
export class PrivateServer {
  readonly directory = fs.mkdtempSync(path.join(os.tmpdir(), 'vesko-node-pipewire-'));
  env: NodeJS.ProcessEnv = {};
  private readonly script = path.join(repositoryRoot, 'scripts/private-pipewire.sh');

  start(): void {
    const base = { ...process.env };
    for (const name of sessionVariables) delete base[name];
    const lines = execFileSync(this.script, ['start', this.directory], { env: base, encoding: 'utf8', timeout: 60000 });
    this.env = base;
    for (const line of lines.split('\n')) {
      const equals = line.indexOf('=');
      if (equals > 0) this.env[line.slice(0, equals)] = line.slice(equals + 1);
    }
  }

  /** Stops both daemons by process id; `remove`: and the directory with them. */
  stop(remove = true): void {
    execFileSync(this.script, ['stop', this.directory], { stdio: 'ignore', timeout: 60000 });
    if (remove) fs.rmSync(this.directory, { recursive: true, force: true });
  }

  /** An environment in which no server answers: an empty runtime directory. */
  noServerEnv(): NodeJS.ProcessEnv {
    const empty = fs.mkdtempSync(path.join(this.directory, 'empty-'));
    return { ...this.env, XDG_RUNTIME_DIR: empty, PIPEWIRE_RUNTIME_DIR: empty };
  }
}

/** A 16-bit stereo WAV of a sine on both channels at 48 kHz, for players. */
export async function toneWav(file: string, frequency: number, amplitude: number, seconds: number): Promise<string> {
  const rate = 48000;
  const writer = createWavWriter(file, { sampleRate: rate, channels: 2, format: 'int16' });
  const second = new Float32Array(rate * 2);
  for (let s = 0; s < seconds; ++s) {
    for (let i = 0; i < rate; ++i) {
      const value = amplitude * Math.sin((2 * Math.PI * frequency * (s * rate + i)) / rate);
      second[2 * i] = second[2 * i + 1] = value;
    }
    if (!writer.write(second.slice())) await new Promise((resolve) => writer.once('drain', resolve));
  }
  writer.end();
  await finished(writer);
  return file;
}

/** A real PipeWire client, started against the server; stopped by its process id. */
export class Client {
  readonly process: ChildProcess;
  constructor(argv: string[], env: NodeJS.ProcessEnv) {
    this.process = spawn(argv[0], argv.slice(1), { env, stdio: ['ignore', 'ignore', 'pipe'] });
  }
  get pid(): number {
    return this.process.pid!;
  }
  async stop(): Promise<void> {
    if (this.process.exitCode !== null || this.process.signalCode !== null) return;
    const exited = new Promise((resolve) => this.process.once('exit', resolve));
    this.process.kill('SIGTERM');
    await exited;
  }
}

export function player(env: NodeJS.ProcessEnv, wav: string, applicationId: string): Client {
  return new Client(['pw-play', '-P', `{ application.id = "${applicationId}" }`, wav], env);
}

export function microphoneRecorder(env: NodeJS.ProcessEnv, applicationId: string): Client {
  return new Client(['pw-record', '--target', 'test-mic', '-P', `{ application.id = "${applicationId}" }`, '/dev/null'], env);
}

/** The peak amplitude of `frequency` in `samples` at `rate` (Goertzel over the whole span). */
export function toneAmplitude(samples: Float32Array, rate: number, frequency: number): number {
  if (samples.length === 0) return 0;
  const coefficient = 2 * Math.cos((2 * Math.PI * frequency) / rate);
  let s1 = 0;
  let s2 = 0;
  for (const x of samples) {
    const s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return (2 * Math.sqrt(Math.max(power, 0))) / samples.length;
}

export function concat(chunks: Float32Array[]): Float32Array {
  const all = new Float32Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
  let at = 0;
  for (const chunk of chunks) {
    all.set(chunk, at);
    at += chunk.length;
  }
  return all;
}

/** Samples in runs of exact zeros at least `minimum` long: what filled frames look like inside a tone. */
export function zeroRuns(samples: Float32Array, minimum: number): number {
  let total = 0;
  let run = 0;
  for (let i = 0; i <= samples.length; ++i) {
    if (i < samples.length && samples[i] === 0) ++run;
    else {
      if (run >= minimum) total += run;
      run = 0;
    }
  }
  return total;
}

export interface Parsed {
  format: number;
  channels: number;
  rate: number;
  byteRate: number;
  blockAlign: number;
  bits: number;
  factFrames: number | null;
  data: Buffer;
}

// Reads the file chunk by chunk, as a player does, checking that the RIFF size covers them all.
export function parseWav(file: string): Parsed {
  const bytes = fs.readFileSync(file);
  assert.equal(bytes.toString('ascii', 0, 4), 'RIFF');
  assert.equal(bytes.readUInt32LE(4), bytes.length - 8);
  assert.equal(bytes.toString('ascii', 8, 12), 'WAVE');
  const parsed: Partial<Parsed> = { factFrames: null };
  for (let at = 12; at < bytes.length; ) {
    const id = bytes.toString('ascii', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    const body = bytes.subarray(at + 8, at + 8 + size);
    assert.equal(body.length, size, `chunk ${id} runs past the end of the file`);
    if (id === 'fmt ') {
      parsed.format = body.readUInt16LE(0);
      parsed.channels = body.readUInt16LE(2);
      parsed.rate = body.readUInt32LE(4);
      parsed.byteRate = body.readUInt32LE(8);
      parsed.blockAlign = body.readUInt16LE(12);
      parsed.bits = body.readUInt16LE(14);
    } else if (id === 'fact') parsed.factFrames = body.readUInt32LE(0);
    else if (id === 'data') parsed.data = body;
    at += 8 + size + (size % 2);
  }
  return parsed as Parsed;
}
