// A POS client on a real socket: frames are SOH, "0000", the XOR checksum and the 16-bit
// body length in nibble characters, STX, the body in nibble characters, ETX.
import net from 'node:net';

const SOH = 0x01;
const STX = 0x02;
const ETX = 0x03;

function nibbles(value, count) {
  const out = [];
  for (let i = count - 1; i >= 0; --i) out.push(0x30 + ((value >> (4 * i)) & 0x0f));
  return out;
}

export function encodeFrame(body) {
  let sum = 0;
  const chars = [];
  for (const b of body) {
    sum ^= b;
    chars.push(...nibbles(b, 2));
  }
  return Buffer.from([SOH, 0x30, 0x30, 0x30, 0x30, ...nibbles(sum, 2), ...nibbles(body.length, 4), STX, ...chars, ETX]);
}

export function decodeBody(frame) {
  const body = [];
  for (let i = 12; i + 2 < frame.length; i += 2) body.push(((frame[i] - 0x30) << 4) | ((frame[i + 1] - 0x30) & 0x0f));
  return body;
}

export const hex = (bytes) => bytes.map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');

export class Pos {
  static connect(host, port) {
    return new Promise((resolve, reject) => {
      const socket = net.connect({ host, port, noDelay: true }, () => resolve(new Pos(socket)));
      socket.once('error', reject);
    });
  }

  constructor(socket) {
    this.socket = socket;
    this.buf = Buffer.alloc(0);
    this.bodies = [];         // every body received, in order, with its receive time
    this.waiters = [];
    this.closed = false;
    socket.on('data', (chunk) => {
      const now = performance.now();
      this.buf = Buffer.concat([this.buf, chunk]);
      let end;
      while ((end = this.buf.indexOf(ETX)) >= 0) {
        const frame = this.buf.subarray(0, end + 1);
        this.buf = this.buf.subarray(end + 1);
        if (frame.length > 13) this.bodies.push({ body: decodeBody(frame), at: now });
      }
      this.wake();
    });
    socket.on('close', () => { this.closed = true; this.wake(); });
    socket.on('error', () => {});
  }

  wake() {
    for (const w of [...this.waiters]) w();
  }

  send(body) {
    this.socket.write(encodeFrame(body));
  }

  // The first body received from index `from` on that satisfies pred; rejects after ms.
  waitFor(pred, what, from = 0, ms = 10000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        for (let i = from; i < this.bodies.length; ++i) {
          if (pred(this.bodies[i].body)) {
            done();
            resolve({ ...this.bodies[i], index: i });
            return;
          }
        }
      };
      const timer = setTimeout(() => {
        done();
        reject(new Error(`POS: no ${what} (received: ${this.bodies.slice(from).map((b) => hex(b.body)).join(' | ')})`));
      }, ms);
      const done = () => {
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== check);
      };
      this.waiters.push(check);
      check();
    });
  }

  close() {
    this.socket.destroy();
  }
}

// Logs on to APC2 so that status and transaction broadcasts come to this client.
export async function logOn(host) {
  const pos = await Pos.connect(host, 5002);
  const text = [...Buffer.from('UNSO_FPSTA_1')];
  pos.send([0x02, 0x01, 0x00, text.length, ...text]);
  await pos.waitFor((b) => b[1] === 0x81, 'logon reply');
  return pos;
}

// A fuelling-point status message (0x95) for fp (one BCD byte) in main state `state`
// (body: apc, code, subcode, fp, a layout byte, the main state, the substates, ...).
export const isStatus = (fp, state) => (b) => b[1] === 0x95 && b[3] === fp && b[5] === state;
// A transaction message (0x96) for fp with a transaction in it.
export const isSale = (fp) => (b) => b[1] === 0x96 && b[3] === fp && b.length > 5;
