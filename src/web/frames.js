// The frames of the traffic strip. A frame comes from the event stream, from the journal
// of recent frames or from the page's own store across a reload; whatever its source, it
// is read here into one bounded record, so that nothing larger or of another shape than
// expected reaches the page:
//   {seq, time, dir, channel, client, name, fields: [{name, kind, value}], hex, bytes}
// with every field's value as the text shown for it.

// Bounds of a frame as the page keeps it. A frame's hex beyond MAX_HEX characters is cut
// (`bytes` still tells its whole length); its fields beyond MAX_FIELDS are left out.
const MAX_HEX = 2048;
const MAX_FIELDS = 64;
const MAX_NAME = 64;     // a field's name
const MAX_TEXT = 256;    // a frame's name (a fault's action for a fault line), its client
const MAX_VALUE = 512;
const DIRS = new Set(['rx', 'tx', 'fault', 'check']);
const KINDS = new Set(['number', 'decimal', 'text', 'list', 'record']);
// Fields left out of the one-line summary: the point has its own column, the channel byte
// is the same for every frame of a channel, and the codes are what the name says.
const NOT_SUMMARISED = new Set(['apc', 'code', 'subcode', 'fp']);

function boundedText(v, max) {
  if (typeof v !== 'string') return '';
  return v.length > max ? `${v.slice(0, max - 1)}…` : v;
}

function whole(v, min, max) {
  return Number.isInteger(v) && v >= min && v <= max ? v : null;
}

// A field's value as text: numbers and texts as they are, lists and records as compact
// JSON.
export function valueText(value) {
  if (typeof value === 'number' || typeof value === 'string' || typeof value === 'boolean') return String(value);
  let text = '';
  try {
    text = JSON.stringify(value) ?? '';
  } catch {
    text = '';
  }
  return text;
}

function readField(f) {
  if (!f || typeof f !== 'object') return null;
  const name = boundedText(f.name, MAX_NAME);
  if (!name) return null;
  return {
    name,
    kind: KINDS.has(f.kind) ? f.kind : 'text',
    value: boundedText(valueText(f.value), MAX_VALUE),
  };
}

// The local time of day as the stream's readers show it: 2026-12-15T10:04:05.123.
export function localIsoTime(date) {
  const p = (n, w = 2) => String(n).padStart(w, '0');
  return `${date.getFullYear()}-${p(date.getMonth() + 1)}-${p(date.getDate())}T` +
    `${p(date.getHours())}:${p(date.getMinutes())}:${p(date.getSeconds())}.${p(date.getMilliseconds(), 3)}`;
}

// A frame event, a journal entry or a stored frame as the page's record; null for anything
// that is not a frame. `received` is the time it arrived, used when it carries none.
export function readFrame(ev, received = new Date()) {
  if (!ev || typeof ev !== 'object' || !DIRS.has(ev.dir)) return null;
  const hex = typeof ev.hex === 'string' ? ev.hex.replace(/[^0-9a-fA-F]/g, '') : '';
  const bytes = whole(ev.bytes, 0, 1 << 30) ?? Math.floor(hex.length / 2);
  return {
    seq: whole(ev.seq, 0, Number.MAX_SAFE_INTEGER),
    time: boundedText(ev.time, 40) || localIsoTime(received),
    dir: ev.dir,
    channel: whole(ev.channel, 0, 99),
    client: ev.client === null ? null : boundedText(ev.client, MAX_TEXT),
    name: boundedText(ev.name, MAX_TEXT),
    fields: Array.isArray(ev.fields) ? ev.fields.slice(0, MAX_FIELDS).map(readField).filter(Boolean) : [],
    hex: hex.slice(0, MAX_HEX),
    bytes,
  };
}

// The strip's line for a fault that acted: no frame, what the fault did in its name.
export function faultAction(text, channel, received = new Date()) {
  return readFrame({ dir: 'fault', channel, client: '', name: text, fields: [], hex: '' }, received);
}

// The time of day of a time the API gives (HH:MM:SS, with .mmm when it has them), or
// the text as it is.
export function timeOfDay(time) {
  const m = /T(\d\d:\d\d:\d\d(?:\.\d{1,3})?)/.exec(time);
  return m ? m[1] : time;
}

// The points of a list field ("[1,2,3]"), as numbers.
function listPoints(value) {
  return value.replace(/^\[|\]$/g, '').split(',').map((v) => v.trim()).filter(Boolean);
}

// The point a frame is about: its fp field (0 is every point), or its list of points in
// short ("1–5", or how many when they are not in a row), so that it fits its column.
export function framePoint(frame) {
  const fp = frame.fields.find((f) => f.name === 'fp');
  if (fp) return fp.value === '0' ? 'all' : fp.value;
  const fps = frame.fields.find((f) => f.name === 'fps');
  if (!fps) return '';
  const points = listPoints(fps.value);
  if (points.length <= 1) return points.join('');
  const numbers = points.map(Number);
  const inARow = numbers.every((n, i) => Number.isInteger(n) && (i === 0 || n === numbers[i - 1] + 1));
  return inARow ? `${numbers[0]}–${numbers[numbers.length - 1]}` : `${points.length} fps`;
}

// Every point a frame names, for the title of its point column.
export function framePoints(frame) {
  const fps = frame.fields.find((f) => f.name === 'fps');
  return fps ? listPoints(fps.value).join(', ') : framePoint(frame);
}

// The point number a frame is about (null for none, or all): which point's timeline it
// belongs to.
export function framePointNumber(frame) {
  const fp = frame.fields.find((f) => f.name === 'fp');
  const n = fp ? Number(fp.value) : NaN;
  return Number.isInteger(n) && n > 0 ? n : null;
}

// The body byte at index i of a frame given as hexadecimal text (SOH at byte 0, the body's
// nibble characters from byte 12 on, two per body byte).
function bodyByte(bytes, i) {
  const hi = bytes[12 + 2 * i];
  const lo = bytes[13 + 2 * i];
  if (hi === undefined || lo === undefined || hi < 0x30 || hi > 0x3f || lo < 0x30 || lo > 0x3f) return undefined;
  return ((hi - 0x30) << 4) | (lo - 0x30);
}

export function frameBytes(hex) {
  const clean = String(hex || '').replace(/[^0-9a-fA-F]/g, '');
  const bytes = [];
  for (let i = 0; i + 1 < clean.length; i += 2) bytes.push(parseInt(clean.slice(i, i + 2), 16));
  return bytes;
}

// The frame's name (or, without one, its message code read from the frame itself),
// followed by its fields but the point.
export function frameSummary(frame) {
  let name = frame.name;
  if (!name) {
    const bytes = frameBytes(frame.hex);
    const code = bodyByte(bytes, 1);
    name = bytes.length === 13 ? 'heartbeat'
      : code === undefined ? `${frame.bytes} bytes` : `code ${code.toString(16).toUpperCase().padStart(2, '0')}h`;
  }
  const parts = frame.fields.filter((f) => !NOT_SUMMARISED.has(f.name)).map((f) => `${f.name}=${f.value}`);
  return parts.length ? `${name} ${parts.join(' ')}` : name;
}

// The hex of a frame in pairs, for reading.
export function spacedHex(hex) {
  return hex.replace(/(..)(?=.)/g, '$1 ');
}
