// One run of the helper as a child process, shared by tap, watch and probe. Everything here runs
// on the Node.js event loop's thread: the child's stream and exit callbacks, the timers, and the
// callers' stop(); nothing blocks.
import { ChildProcess, spawn } from 'node:child_process';

import { Command, HelperError } from './errors';
import { LineSplitter } from './framing';
import { EventLine, parseEventLine } from './events';

export interface HelperOptions {
  /** The helper's executable. Ship it with the application and give its absolute path. Default: `vesko-audio` on PATH. */
  helperPath?: string;
  /** The helper's environment. Default: this process's. */
  env?: NodeJS.ProcessEnv;
}

export interface RunOptions extends HelperOptions {
  /** How long stop() waits for the helper to end before killing it (ms). Default 3000. */
  stopTimeoutMs?: number;
}

export const defaultHelperPath = 'vesko-audio';

// Non-event stderr text is kept for error reports, but only its end: a crash report is short,
// and a misbehaving helper must not grow this process's memory.
const maxStderrText = 8192;

export interface Exit {
  code: number | null;
  signal: NodeJS.Signals | null;
  /** Why this run failed; null when it ended as asked (or, for probe, by itself with status 0). */
  failure: HelperError | null;
}

export interface HelperCallbacks {
  onEvent(line: EventLine): void;
  /** Every stdout chunk as it arrives. */
  onStdout(chunk: Buffer): void;
  /** After the child exited and its stdout and stderr are drained. */
  onExit(exit: Exit): void;
}

/**
 * Spawns the helper with three pipes and holds its stdin open (closing it ends tap and watch).
 * `endsByItself`: probe exits on its own, so exit status 0 is success without a stop request.
 */
export class HelperProcess {
  readonly command: Command;
  readonly helperPath: string;
  readonly child: ChildProcess;
  private readonly stopTimeoutMs: number;
  private readonly splitter = new LineSplitter();
  private errorLine: { message: string; status: number } | null = null;
  private stderrText = '';
  private spawnError: NodeJS.ErrnoException | null = null;
  private failureOverride: { kind: HelperError['kind']; message: string } | null = null;
  private stopRequested = false;
  private killedAfterStop = false;
  private killTimer: NodeJS.Timeout | null = null;
  private exit: Exit | null = null;
  readonly exited: Promise<Exit>;

  constructor(
    command: Command,
    args: string[],
    options: RunOptions,
    private readonly callbacks: HelperCallbacks,
    private readonly endsByItself = false,
  ) {
    this.command = command;
    this.helperPath = options.helperPath ?? defaultHelperPath;
    this.stopTimeoutMs = options.stopTimeoutMs ?? 3000;
    let resolveExited!: (exit: Exit) => void;
    this.exited = new Promise((resolve) => (resolveExited = resolve));

    this.child = spawn(this.helperPath, [command, ...args], {
      stdio: ['pipe', 'pipe', 'pipe'],
      env: options.env ?? process.env,
      windowsHide: true,
    });
    this.child.on('error', (error: NodeJS.ErrnoException) => {
      // Spawn failures come here; so would a failed kill(), which changes nothing about the run.
      if (this.child.pid === undefined) this.spawnError ??= error;
    });
    // The helper never reads what arrives; a write error here only means it has gone.
    this.child.stdin?.on('error', () => {});
    this.child.stderr?.on('data', (chunk: Buffer) => {
      for (const text of this.splitter.push(chunk)) this.stderrLine(text);
    });
    this.child.stdout?.on('data', (chunk: Buffer) => this.callbacks.onStdout(chunk));
    // 'close' comes after the exit and after both pipes have ended, so every line and sample the
    // helper wrote has been handed on before the outcome is decided.
    this.child.on('close', (code: number | null, signal: NodeJS.Signals | null) => {
      const rest = this.splitter.end();
      if (rest !== null) this.stderrLine(rest);
      if (this.killTimer) clearTimeout(this.killTimer);
      this.exit = { code, signal, failure: this.failureOf(code, signal) };
      this.callbacks.onExit(this.exit);
      resolveExited(this.exit);
    });
  }

  get pid(): number | undefined {
    return this.child.pid;
  }

  get hasExited(): boolean {
    return this.exit !== null;
  }

  /** Asks the helper to end, both ways the protocol offers: SIGTERM and end of file on stdin. */
  requestStop(): void {
    if (this.exit || this.stopRequested) return;
    this.stopRequested = true;
    this.child.stdin?.end();
    if (this.child.pid !== undefined) this.child.kill('SIGTERM');
    this.killTimer = setTimeout(() => {
      this.killedAfterStop = true;
      this.child.kill('SIGKILL');
    }, this.stopTimeoutMs);
  }

  /** Ends the run as failed (a start timeout, a protocol fault), whatever its exit then. */
  fail(kind: HelperError['kind'], message: string): void {
    this.failureOverride ??= { kind, message };
    this.requestStop();
  }

  error(
    kind: HelperError['kind'],
    message: string,
    extra: { code?: string; cause?: unknown; exitCode?: number | null; signal?: NodeJS.Signals | null } = {},
  ): HelperError {
    return new HelperError(`vesko-audio ${this.command}: ${message}`, {
      kind,
      command: this.command,
      helperPath: this.helperPath,
      helperMessage: this.errorLine?.message ?? null,
      status: this.errorLine?.status ?? null,
      stderr: this.stderrText,
      ...extra,
    });
  }

  private stderrLine(text: string): void {
    const line = parseEventLine(text);
    if (line === null) {
      this.stderrText = (this.stderrText + text + '\n').slice(-maxStderrText);
      return;
    }
    if (line.event === 'error') this.errorLine ??= { message: line.message, status: line.status };
    this.callbacks.onEvent(line);
  }

  private failureOf(code: number | null, signal: NodeJS.Signals | null): HelperError | null {
    const ended = { exitCode: code, signal };
    if (this.spawnError) {
      const error = this.spawnError;
      return this.error('spawn', `cannot start the helper at ${this.helperPath}: ${error.code ?? error.message}`, {
        ...ended,
        code: error.code,
        cause: error,
      });
    }
    if (this.errorLine) {
      return this.error('error line', `failed: ${this.errorLine.message} (status ${this.errorLine.status})`, ended);
    }
    if (this.failureOverride) return this.error(this.failureOverride.kind, this.failureOverride.message, ended);
    if (this.killedAfterStop) {
      return this.error('stop timeout', `did not end within ${this.stopTimeoutMs} ms of being asked, killed`, ended);
    }
    const stderr = this.stderrText.trim();
    const said = stderr === '' ? '' : `: ${stderr.split('\n').slice(-3).join(' / ')}`;
    if (signal !== null) {
      // Asked to end before the helper's own code ran (it takes SIGTERM from its first line):
      // the default action ended it, which is the end that was asked for.
      if (this.stopRequested && signal === 'SIGTERM') return null;
      return this.error('signal', `the helper was ended by ${signal}${said}`, ended);
    }
    if (code === 0 && (this.stopRequested || this.endsByItself)) return null;
    if (code === 0) return this.error('exit', `the helper ended by itself (exit status 0)${said}`, ended);
    return this.error('exit', `the helper exited with status ${code}${said}`, ended);
  }
}
