import { StringDecoder } from 'node:string_decoder';

/**
 * Splits a byte stream into lines. A pipe hands over whatever it holds, so a line (and a UTF-8
 * character inside it) may arrive in pieces; only whole lines come out, without their newline.
 */
export class LineSplitter {
  private readonly decoder = new StringDecoder('utf8');
  private partial = '';

  push(chunk: Buffer): string[] {
    const text = this.partial + this.decoder.write(chunk);
    const lines = text.split('\n');
    this.partial = lines.pop() ?? '';
    return lines;
  }

  /** What is left once the stream has ended: a last line without its newline, if any. */
  end(): string | null {
    const rest = this.partial + this.decoder.end();
    this.partial = '';
    return rest === '' ? null : rest;
  }
}

/**
 * Turns raw native-endian float32 bytes into whole samples. A read may end inside a sample; its
 * bytes wait for the next read. Each chunk is a copy: a Buffer's memory may be shared with other
 * Buffers (Node's pool) and need not be aligned for a Float32Array.
 */
export class SampleFramer {
  private readonly carry = Buffer.alloc(4);
  private carried = 0;

  push(chunk: Buffer): Float32Array | null {
    const total = this.carried + chunk.length;
    const count = Math.floor(total / 4);
    if (count === 0) {
      chunk.copy(this.carry, this.carried);
      this.carried = total;
      return null;
    }
    const samples = new Float32Array(count);
    const bytes = new Uint8Array(samples.buffer);
    this.carry.copy(bytes, 0, 0, this.carried);
    const used = count * 4 - this.carried;
    chunk.copy(bytes, this.carried, 0, used);
    this.carried = chunk.length - used;
    chunk.copy(this.carry, 0, used);
    return samples;
  }

  /** Bytes of a sample that never arrived whole. */
  get pendingBytes(): number {
    return this.carried;
  }
}
