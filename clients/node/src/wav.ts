// A WAV file writer that takes the Float32Array chunks of a Tap, as a Writable (object mode), so
// that `pipeline(tap, createWavWriter(path, { sampleRate }))` records to a file. Its callbacks run
// on the event loop's thread; the file's writes go through libuv's thread pool.
import * as fs from 'node:fs';
import { Writable } from 'node:stream';

export interface WavOptions {
  sampleRate: number;
  /** Channels interleaved in each chunk. Default 1 (what tap delivers). */
  channels?: number;
  /** `float32` (default) keeps the samples as they are; `int16` clips them to [-1, 1] first. */
  format?: 'float32' | 'int16';
}

const bigEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 0;

/**
 * The header's sizes are written when the writer ends, and also when it is destroyed (a failed
 * run, an aborted pipeline): what was written stays a playable file.
 */
export class WavWriter extends Writable {
  readonly path: string;
  private readonly sampleRate: number;
  private readonly channels: number;
  private readonly float: boolean;
  private fd: number | null = null;
  private dataBytes = 0;

  constructor(path: string, options: WavOptions) {
    // Checked before the stream exists: it opens the file on the next tick.
    const channels = options.channels ?? 1;
    if (!Number.isFinite(options.sampleRate) || options.sampleRate <= 0) {
      throw new RangeError(`sampleRate must be a positive number, not ${options.sampleRate}`);
    }
    if (!Number.isInteger(channels) || channels < 1) throw new RangeError('channels must be a positive integer');
    super({ objectMode: true });
    this.path = path;
    this.sampleRate = Math.round(options.sampleRate);
    this.channels = channels;
    this.float = (options.format ?? 'float32') === 'float32';
  }

  /** Frames written so far. */
  get frames(): number {
    return this.dataBytes / (this.bytesPerSample() * this.channels);
  }

  override _construct(callback: (error?: Error | null) => void): void {
    fs.open(this.path, 'w', (error, fd) => {
      if (error) return callback(error);
      this.fd = fd;
      fs.write(fd, this.header(), 0, this.headerSize(), 0, (writeError) => callback(writeError));
    });
  }

  override _write(chunk: unknown, _encoding: BufferEncoding, callback: (error?: Error | null) => void): void {
    if (!(chunk instanceof Float32Array)) return callback(new TypeError('WavWriter takes Float32Array chunks'));
    const bytes = this.encode(chunk);
    if (this.headerSize() + this.dataBytes + bytes.length > 0xffffffff) {
      return callback(new RangeError('a WAV file holds at most 4 GiB'));
    }
    fs.write(this.fd!, bytes, 0, bytes.length, this.headerSize() + this.dataBytes, (error) => {
      if (!error) this.dataBytes += bytes.length;
      callback(error);
    });
  }

  override _final(callback: (error?: Error | null) => void): void {
    this.finish(callback);
  }

  override _destroy(error: Error | null, callback: (error?: Error | null) => void): void {
    this.finish((finishError) => callback(error ?? finishError));
  }

  private finish(callback: (error?: Error | null) => void): void {
    const fd = this.fd;
    if (fd === null) return callback();
    this.fd = null;
    fs.write(fd, this.header(), 0, this.headerSize(), 0, (writeError) => {
      fs.close(fd, (closeError) => callback(writeError ?? closeError));
    });
  }

  private bytesPerSample(): number {
    return this.float ? 4 : 2;
  }

  private headerSize(): number {
    // IEEE float needs the extended fmt chunk (cbSize) and a fact chunk; 16-bit PCM neither.
    return this.float ? 58 : 44;
  }

  private encode(samples: Float32Array): Buffer {
    if (this.float) {
      const bytes = Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);
      // WAV is little-endian; the samples are in the machine's order.
      return bigEndian ? Buffer.from(bytes).swap32() : bytes;
    }
    const bytes = Buffer.alloc(samples.length * 2);
    for (let i = 0; i < samples.length; ++i) {
      const clipped = Math.max(-1, Math.min(1, samples[i]));
      bytes.writeInt16LE(Math.round(clipped * 32767), i * 2);
    }
    return bytes;
  }

  private header(): Buffer {
    const header = Buffer.alloc(this.headerSize());
    const blockAlign = this.bytesPerSample() * this.channels;
    let at = 0;
    const text = (value: string) => (at = header.write(value, at, 'ascii') + at);
    const u16 = (value: number) => (at = header.writeUInt16LE(value, at));
    const u32 = (value: number) => (at = header.writeUInt32LE(value, at));
    text('RIFF');
    u32(this.headerSize() - 8 + this.dataBytes);
    text('WAVE');
    text('fmt ');
    u32(this.float ? 18 : 16);
    u16(this.float ? 3 : 1);
    u16(this.channels);
    u32(this.sampleRate);
    u32(this.sampleRate * blockAlign);
    u16(blockAlign);
    u16(this.bytesPerSample() * 8);
    if (this.float) {
      u16(0);
      text('fact');
      u32(4);
      u32(this.dataBytes / blockAlign);
    }
    text('data');
    u32(this.dataBytes);
    return header;
  }
}

export function createWavWriter(path: string, options: WavOptions): WavWriter {
  return new WavWriter(path, options);
}
