// `tap` as a readable stream of Float32Array chunks. Every callback here (the child's pipes and
// exit, the stream's read and destroy, the timers) runs on the event loop's thread.
import { Readable } from 'node:stream';

import { HelperError } from './errors';
import { Started, TapWarning } from './events';
import { Exit, HelperProcess, RunOptions } from './helper';
import { SampleFramer } from './framing';

export interface TapOptions extends RunOptions {
  /** Leave out every process whose bundle identifier starts with one of these (case-sensitive). */
  excludeBundles?: readonly string[];
  /**
   * How many seconds of samples this package holds for a consumer that does not keep up (default
   * 1; the helper itself holds about as much more). Past that it stops reading the helper, which
   * then drops what it cannot hand over and later delivers that time as zeros, with a `frames
   * filled` warning: the timeline stays wall-clock time, and memory stays bounded.
   */
  bufferSeconds?: number;
  /** How long to wait for the `started` line (ms). Default 15000. */
  startTimeoutMs?: number;
}

// Until `started` gives the rate, the budget assumes a fast one.
const assumedRate = 192000;

/**
 * A running `tap`: a Readable (object mode) of mono Float32Array chunks, never split inside a
 * sample, and an async iterable of the same. Events: 'started' (Started), 'warning' (TapWarning),
 * and the stream's own ('data', 'end', 'error', 'close'). The first chunk comes after 'started'.
 */
export class Tap extends Readable {
  /** Resolves with the rate and channels once the helper has started; rejects if it fails first. */
  readonly started: Promise<Started>;
  private readonly helper: HelperProcess;
  private readonly framer = new SampleFramer();
  private readonly bufferSeconds: number;
  private format: Started | null = null;
  private early: Float32Array[] = [];
  private buffered = 0; // samples pushed and not yet handed to the consumer
  private paused = false;
  private stopping = false;
  private stopCalled = false;
  private startTimer: NodeJS.Timeout | null;
  private resolveStarted!: (started: Started) => void;
  private rejectStarted!: (error: HelperError) => void;

  constructor(options: TapOptions = {}) {
    // The budget below is the buffer's real bound; Readable's own count of objects must never
    // be what pauses the helper.
    super({ objectMode: true, highWaterMark: 1 << 30 });
    this.bufferSeconds = options.bufferSeconds ?? 1;
    this.started = new Promise<Started>((resolve, reject) => {
      this.resolveStarted = resolve;
      this.rejectStarted = reject;
    });
    const args: string[] = [];
    for (const prefix of options.excludeBundles ?? []) {
      if (typeof prefix !== 'string') throw new TypeError('excludeBundles must be strings');
      args.push('--exclude-bundle', prefix);
    }
    this.helper = new HelperProcess('tap', args, options, {
      onEvent: (line) => {
        if (line.event === 'started') this.onStarted(line.started);
        else if (line.event === 'warning') this.emit('warning', line.warning);
      },
      onStdout: (chunk) => this.onStdout(chunk),
      onExit: (exit) => this.onExit(exit),
    });
    const startTimeoutMs = options.startTimeoutMs ?? 15000;
    this.startTimer = setTimeout(() => {
      this.startTimer = null;
      this.helper.fail('start timeout', `no started line within ${startTimeoutMs} ms`);
    }, startTimeoutMs);
  }

  /** The helper's process id (undefined when it could not be started). */
  get pid(): number | undefined {
    return this.helper.pid;
  }

  /** The rate and channels once started, else null. */
  get startedFormat(): Started | null {
    return this.format;
  }

  /**
   * Ends the helper the way the protocol says (SIGTERM and end of file on its stdin) and resolves
   * once it has exited. Samples it wrote before are still delivered, then the stream ends. Rejects
   * with the run's HelperError if the run failed (before or after this call), or if the helper
   * did not end within `stopTimeoutMs` and had to be killed.
   */
  async stop(): Promise<void> {
    this.stopCalled = true;
    this.beginStop();
    const exit = await this.helper.exited;
    if (exit.failure) throw exit.failure;
  }

  // Every chunk leaves the stream through a 'data' event: read() emits one for what it returns
  // (async iteration, 'readable' consumers), and flowing mode (pipe(), 'data' listeners) emits
  // pushed chunks directly, without read(). So this is where the buffer shrinks.
  override emit(event: string | symbol, ...args: any[]): boolean {
    if (event === 'data') {
      this.buffered -= (args[0] as Float32Array).length;
      this.resumeIfRoom();
    }
    return super.emit(event, ...args);
  }

  override _read(): void {
    this.resumeIfRoom();
  }

  override _destroy(error: Error | null, callback: (error?: Error | null) => void): void {
    // A consumer that stops early (a break out of for await, pipeline's cleanup) ends the helper.
    this.beginStop();
    callback(error);
  }

  private beginStop(): void {
    this.stopping = true;
    this.clearStartTimer();
    // The helper exits only once its stdout is read to the end: never leave it paused now.
    this.resumeHelper();
    this.helper.requestStop();
  }

  private onStarted(started: Started): void {
    if (this.format) return;
    this.format = started;
    this.clearStartTimer();
    this.resolveStarted(started);
    this.emit('started', started);
    const early = this.early;
    this.early = [];
    for (const chunk of early) if (!this.destroyed) this.push(chunk);
    this.pauseIfFull();
  }

  private onStdout(chunk: Buffer): void {
    const samples = this.framer.push(chunk);
    if (samples === null || this.destroyed) return;
    this.buffered += samples.length;
    if (this.format) this.push(samples);
    else this.early.push(samples);
    this.pauseIfFull();
  }

  private budget(): number {
    return this.bufferSeconds * (this.format?.sampleRate ?? assumedRate);
  }

  private pauseIfFull(): void {
    if (!this.stopping && !this.paused && this.buffered >= this.budget()) {
      this.paused = true;
      this.helper.child.stdout?.pause();
    }
  }

  private resumeIfRoom(): void {
    if (this.paused && this.buffered < this.budget()) this.resumeHelper();
  }

  private resumeHelper(): void {
    if (!this.paused) return;
    this.paused = false;
    this.helper.child.stdout?.resume();
  }

  private clearStartTimer(): void {
    if (this.startTimer) clearTimeout(this.startTimer);
    this.startTimer = null;
  }

  private onExit(exit: Exit): void {
    this.clearStartTimer();
    const failure = exit.failure;
    const beforeStart = this.format === null;
    if (failure === null) {
      // Ended as asked. Without 'started' that was a stop before the start: nothing will come.
      if (beforeStart) {
        this.rejectStarted(this.helper.error('exit', 'stopped before it started', { exitCode: exit.code, signal: exit.signal }));
        this.started.catch(() => {});
      }
      if (!this.destroyed) this.push(null);
      return;
    }
    if (beforeStart) this.rejectStarted(failure);
    if (this.destroyed) {
      // The consumer went away first; stop() and `started` still tell.
      this.started.catch(() => {});
      return;
    }
    // A failure before 'started' is the `started` promise's to report, and one after stop() is
    // stop()'s: an 'error' event nobody listens for would throw it a second time. An async
    // iterator or pipeline listens, and then the stream carries it too and `started` counts as
    // handled. With no promise to carry it, the stream's 'error' does, listened for or not.
    if (this.listenerCount('error') > 0 || !(beforeStart || this.stopCalled)) {
      this.started.catch(() => {});
      this.destroy(failure);
    } else {
      this.destroy();
    }
  }
}

export interface Tap {
  on(event: 'started', listener: (started: Started) => void): this;
  on(event: 'warning', listener: (warning: TapWarning) => void): this;
  on(event: 'data', listener: (chunk: Float32Array) => void): this;
  on(event: 'error', listener: (error: HelperError) => void): this;
  on(event: string | symbol, listener: (...args: any[]) => void): this;
  once(event: 'started', listener: (started: Started) => void): this;
  once(event: 'warning', listener: (warning: TapWarning) => void): this;
  once(event: 'data', listener: (chunk: Float32Array) => void): this;
  once(event: 'error', listener: (error: HelperError) => void): this;
  once(event: string | symbol, listener: (...args: any[]) => void): this;
  [Symbol.asyncIterator](): AsyncIterableIterator<Float32Array>;
}

/** Starts `vesko-audio tap`. */
export function tap(options: TapOptions = {}): Tap {
  return new Tap(options);
}
