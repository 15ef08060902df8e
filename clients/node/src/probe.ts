import { ProbeResult, parseProbeLine } from './events';
import { HelperOptions, HelperProcess } from './helper';
import { LineSplitter } from './framing';

export interface ProbeOptions extends HelperOptions {
  /** How long to wait for the answer (ms). Default 15000. */
  timeoutMs?: number;
}

/** Runs `vesko-audio probe`: whether capture can work here, and the capture permission. */
export function probe(options: ProbeOptions = {}): Promise<ProbeResult> {
  return new Promise((resolve, reject) => {
    const splitter = new LineSplitter();
    const lines: string[] = [];
    const timeoutMs = options.timeoutMs ?? 15000;
    // Runs on the event loop's thread, as do the child's callbacks below.
    const timer = setTimeout(() => helper.fail('start timeout', `no answer within ${timeoutMs} ms`), timeoutMs);
    const helper: HelperProcess = new HelperProcess(
      'probe',
      [],
      { ...options, stopTimeoutMs: 1000 },
      {
        onEvent: () => {},
        onStdout: (chunk) => lines.push(...splitter.push(chunk)),
        onExit: (exit) => {
          clearTimeout(timer);
          if (exit.failure) return reject(exit.failure);
          const result = lines.length === 1 ? parseProbeLine(lines[0]) : null;
          if (result === null || splitter.end() !== null) {
            return reject(helper.error('protocol', `not a probe line: ${lines.join('\n').slice(0, 200)}`));
          }
          resolve(result);
        },
      },
      true,
    );
  });
}
