/** The `started` line of `tap`: the rate of every sample that follows, for the whole run. */
export interface Started {
  sampleRate: number;
  /** Channels the capture receives; the samples are always mixed down to one. */
  channels: number;
}

/**
 * The warnings the helper writes today (and some that later versions may write). Read them for as
 * long as the helper runs: a message not listed here still arrives, as a plain string.
 */
export type KnownWarningMessage =
  | 'frames filled'
  | 'server lost'
  | 'server back'
  | 'rate converted'
  | 'update excluded'
  | 'rebuild capture'
  | 'warnings dropped'
  | 'write failed'
  | 'capture stalled'
  | 'output behind';

// `string & {}` keeps the known names offered by editors while any string is accepted.
export type WarningMessage = KnownWarningMessage | (string & Record<never, never>);

/** One `warning` line of `tap`. */
export interface TapWarning {
  message: WarningMessage;
  /** The failed call's status, or 0. */
  status: number;
  /** `frames filled`: that many zero frames, at the started rate, stand for audio that was lost. */
  frames?: number;
  /** `rate converted`: the rate the audio system now runs at, converted to the started rate. */
  sampleRate?: number;
  /**
   * `warnings dropped`: how many warnings did not fit while stderr was full. On any other warning:
   * how many identical ones were merged into this line.
   */
  count?: number;
  /** The whole line as the helper wrote it, for fields this package does not know yet. */
  line: Readonly<Record<string, unknown>>;
}

/** A process capturing the microphone, as `watch` reports it. */
export interface AudioInput {
  /** -1 when the process id is unknown. */
  pid: number;
  /** The bundle identifier (on Linux: portal app id, application.id or binary name); '' when none. */
  bundle: string;
}

export interface ProbeResult {
  /** The system's version (on Linux, the kernel's). */
  os: string;
  /** Whether tap and watch can work here. */
  supported: boolean;
  permission: 'granted' | 'denied' | 'unknown' | (string & Record<never, never>);
}

export type EventLine =
  | { event: 'started'; started: Started }
  | { event: 'warning'; warning: TapWarning }
  | { event: 'error'; message: string; status: number }
  | { event: 'other'; line: Record<string, unknown> };

function numberField(line: Record<string, unknown>, key: string): number | undefined {
  const value = line[key];
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

/** One stderr line of the helper; null when it is not a JSON object (a usage line, a crash report). */
export function parseEventLine(text: string): EventLine | null {
  let line: unknown;
  try {
    line = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof line !== 'object' || line === null || Array.isArray(line)) return null;
  const object = line as Record<string, unknown>;
  const message = typeof object.message === 'string' ? object.message : '';
  const status = numberField(object, 'status') ?? 0;
  switch (object.event) {
    case 'started': {
      const sampleRate = numberField(object, 'sampleRate');
      const channels = numberField(object, 'channels');
      if (sampleRate === undefined || sampleRate <= 0 || channels === undefined) return { event: 'other', line: object };
      return { event: 'started', started: { sampleRate, channels } };
    }
    case 'warning': {
      const warning: TapWarning = { message, status, line: object };
      for (const key of ['frames', 'sampleRate', 'count'] as const) {
        const value = numberField(object, key);
        if (value !== undefined) warning[key] = value;
      }
      return { event: 'warning', warning };
    }
    case 'error':
      return { event: 'error', message, status };
    default:
      return { event: 'other', line: object };
  }
}

/** One stdout line of `watch`; null when it is not an `inputs` line. */
export function parseInputsLine(text: string): AudioInput[] | null {
  let line: unknown;
  try {
    line = JSON.parse(text);
  } catch {
    return null;
  }
  const inputs = (line as { inputs?: unknown } | null)?.inputs;
  if (!Array.isArray(inputs)) return null;
  const result: AudioInput[] = [];
  for (const entry of inputs) {
    if (typeof entry !== 'object' || entry === null) return null;
    const { pid, bundle } = entry as { pid?: unknown; bundle?: unknown };
    if (typeof pid !== 'number' || typeof bundle !== 'string') return null;
    result.push({ pid, bundle });
  }
  return result;
}

/** The line `probe` writes; null when it is not one. */
export function parseProbeLine(text: string): ProbeResult | null {
  let line: unknown;
  try {
    line = JSON.parse(text);
  } catch {
    return null;
  }
  const { os, supported, permission } = (line ?? {}) as Record<string, unknown>;
  if (typeof os !== 'string' || typeof supported !== 'boolean' || typeof permission !== 'string') return null;
  return { os, supported, permission };
}
