// `watch` as an event emitter. Every callback here runs on the event loop's thread.
import { EventEmitter } from 'node:events';

import { HelperError } from './errors';
import { AudioInput, parseInputsLine } from './events';
import { Exit, HelperProcess, RunOptions } from './helper';
import { LineSplitter } from './framing';

export interface WatchOptions extends RunOptions {
  /** Leave out every process whose bundle identifier starts with one of these (case-sensitive). */
  excludeBundles?: readonly string[];
  /** How long to wait for the first `inputs` line (ms). Default 15000. */
  startTimeoutMs?: number;
}

/**
 * A running `watch`. Events: 'inputs' (AudioInput[]: the whole current set of processes capturing
 * the microphone, on the first poll and on every change) and 'error' (HelperError, when the run
 * fails after its first list; a failure before it rejects `ready`, and is emitted too when someone
 * listens for 'error').
 */
export class Watch extends EventEmitter {
  /** Resolves with the first list; rejects if the helper fails before it. */
  readonly ready: Promise<AudioInput[]>;
  private readonly helper: HelperProcess;
  private readonly splitter = new LineSplitter();
  private latest: AudioInput[] | null = null;
  private stopCalled = false;
  private startTimer: NodeJS.Timeout | null;
  private resolveReady!: (inputs: AudioInput[]) => void;
  private rejectReady!: (error: HelperError) => void;

  constructor(options: WatchOptions = {}) {
    super();
    this.ready = new Promise<AudioInput[]>((resolve, reject) => {
      this.resolveReady = resolve;
      this.rejectReady = reject;
    });
    const args: string[] = [];
    for (const prefix of options.excludeBundles ?? []) {
      if (typeof prefix !== 'string') throw new TypeError('excludeBundles must be strings');
      args.push('--exclude-bundle', prefix);
    }
    this.helper = new HelperProcess('watch', args, options, {
      onEvent: () => {}, // watch writes only error lines, which the helper run keeps
      onStdout: (chunk) => {
        for (const line of this.splitter.push(chunk)) this.onLine(line);
      },
      onExit: (exit) => this.onExit(exit),
    });
    const startTimeoutMs = options.startTimeoutMs ?? 15000;
    this.startTimer = setTimeout(() => {
      this.startTimer = null;
      this.helper.fail('start timeout', `no inputs line within ${startTimeoutMs} ms`);
    }, startTimeoutMs);
  }

  /** The last list reported, or null before the first. */
  get inputs(): AudioInput[] | null {
    return this.latest;
  }

  get pid(): number | undefined {
    return this.helper.pid;
  }

  /**
   * Ends the helper (SIGTERM and end of file on its stdin) and resolves once it has exited;
   * rejects with the run's HelperError if it failed.
   */
  async stop(): Promise<void> {
    this.stopCalled = true;
    this.clearStartTimer();
    this.helper.requestStop();
    const exit = await this.helper.exited;
    if (exit.failure) throw exit.failure;
  }

  private onLine(text: string): void {
    const inputs = parseInputsLine(text);
    if (inputs === null) {
      this.helper.fail('protocol', `not an inputs line: ${text.slice(0, 200)}`);
      return;
    }
    const first = this.latest === null;
    this.latest = inputs;
    if (first) {
      this.clearStartTimer();
      this.resolveReady(inputs);
    }
    this.emit('inputs', inputs);
  }

  private clearStartTimer(): void {
    if (this.startTimer) clearTimeout(this.startTimer);
    this.startTimer = null;
  }

  private onExit(exit: Exit): void {
    this.clearStartTimer();
    const failure = exit.failure;
    const beforeReady = this.latest === null;
    if (failure === null) {
      if (beforeReady) {
        this.rejectReady(this.helper.error('exit', 'stopped before its first list', { exitCode: exit.code, signal: exit.signal }));
        this.ready.catch(() => {});
      }
      return;
    }
    if (beforeReady) this.rejectReady(failure);
    // As for tap: a failure that `ready` or stop() reports is emitted only to a listener.
    if (this.listenerCount('error') > 0 || !(beforeReady || this.stopCalled)) {
      this.ready.catch(() => {});
      this.emit('error', failure);
    }
  }
}

export interface Watch {
  on(event: 'inputs', listener: (inputs: AudioInput[]) => void): this;
  on(event: 'error', listener: (error: HelperError) => void): this;
  once(event: 'inputs', listener: (inputs: AudioInput[]) => void): this;
  once(event: 'error', listener: (error: HelperError) => void): this;
}

/** Starts `vesko-audio watch`. */
export function watch(options: WatchOptions = {}): Watch {
  return new Watch(options);
}
