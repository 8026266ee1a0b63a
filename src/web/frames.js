// One line of the traffic strip for a frame event: the decoded name when the event
// carries one, otherwise the message code read from the frame itself.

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

export function frameSummary(ev) {
  if (ev.name) return ev.name;
  const bytes = frameBytes(ev.hex);
  if (bytes.length === 13) return 'heartbeat';
  const code = bodyByte(bytes, 1);
  if (code === undefined) return `${bytes.length} bytes`;
  return `code ${code.toString(16).toUpperCase().padStart(2, '0')}h`;
}

// The time of day of a time the API gives (HH:MM:SS, with .mmm when it has them), or
// the text as it is.
export function timeOfDay(time) {
  const m = /T(\d\d:\d\d:\d\d(?:\.\d{1,3})?)/.exec(time);
  return m ? m[1] : time;
}
