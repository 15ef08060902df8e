export type Command = 'tap' | 'watch' | 'probe';

/**
 * How a run of the helper failed:
 * - `spawn`: the helper could not be started at all (`code` has the system's reason, e.g. ENOENT);
 * - `error line`: the helper wrote an `error` line and exited (`helperMessage`, `status`);
 * - `exit`: it exited when it was not asked to, or with a status other than 0;
 * - `signal`: a signal it does not handle ended it (a crash, or a kill from outside);
 * - `start timeout`: `tap` wrote no `started` line (`watch` no first list, `probe` no answer) in time;
 * - `stop timeout`: it did not end in time after being asked, and was killed;
 * - `protocol`: it wrote something the protocol does not allow.
 */
export type FailureKind = 'spawn' | 'error line' | 'exit' | 'signal' | 'start timeout' | 'stop timeout' | 'protocol';

export interface HelperErrorDetails {
  kind: FailureKind;
  command: Command;
  helperPath: string;
  helperMessage?: string | null;
  status?: number | null;
  exitCode?: number | null;
  signal?: NodeJS.Signals | null;
  stderr?: string;
  code?: string;
  cause?: unknown;
}

/** Every failure of a helper run: what the helper said, how it ended, and what else it wrote. */
export class HelperError extends Error {
  readonly kind: FailureKind;
  readonly command: Command;
  readonly helperPath: string;
  /** The `message` of the helper's `error` line, e.g. `unsupported`; null without one. */
  readonly helperMessage: string | null;
  /** The `status` of the helper's `error` line (the failed call's status, or 0); null without one. */
  readonly status: number | null;
  readonly exitCode: number | null;
  readonly signal: NodeJS.Signals | null;
  /** What the helper wrote on stderr that was not an event line (a usage line, a crash report). */
  readonly stderr: string;
  /** The system's error code when the helper could not be started (ENOENT, EACCES, ...). */
  readonly code: string | undefined;

  constructor(message: string, details: HelperErrorDetails) {
    super(message, details.cause === undefined ? undefined : { cause: details.cause });
    this.name = 'HelperError';
    this.kind = details.kind;
    this.command = details.command;
    this.helperPath = details.helperPath;
    this.helperMessage = details.helperMessage ?? null;
    this.status = details.status ?? null;
    this.exitCode = details.exitCode ?? null;
    this.signal = details.signal ?? null;
    this.stderr = details.stderr ?? '';
    this.code = details.code;
  }
}
