// Faults as the console lists and adds them: which fields each kind takes, one line of
// text per fault (as the window's Faults dialog words it), and the fault object a filled
// form stands for. The server checks every fault again and answers with the reason when
// one is wrong.

// The fields of each kind; those marked optional are left out of the object when empty.
// Every kind may start late and end by itself; the kinds that act one frame or connection
// at a time may be limited and left to chance; those that act on frames may be aimed.
const TIMED = ['afterS?', 'forS?'];
const COUNTED = ['times?', 'probability?', 'seed?', ...TIMED];
const AIMED = ['match?', ...COUNTED];
export const FAULT_FIELDS = {
  delay: ['channel', 'client?', 'ms', 'maxMs?', 'broadcasts?', ...AIMED],
  split: ['channel', 'client?', 'bytes', 'gapMs', ...AIMED],
  corrupt: ['channel', 'client?', 'every', 'what', ...AIMED],
  drop: ['channel', 'client?', 'every', ...AIMED],
  silent: ['channel', 'client?', ...AIMED],
  disconnect: ['channel', 'client?', 'when', ...AIMED],
  refuse: ['channel', 'client?', 'seconds', ...COUNTED],
  offline: ['fp', 'enforce?', ...TIMED],
  error: ['fp', 'enforce?', ...TIMED],
  stuck: ['fp', ...TIMED],
  reject: ['channel', 'client?', ...AIMED],
  reply: ['channel', 'client?', 'bodyHex', ...AIMED],
  duplicate: ['channel', 'client?', ...AIMED],
  reorder: ['channel', 'client?', ...AIMED],
  bandwidth: ['channel', 'client?', 'bytesPerS', ...TIMED],
  cut: ['channel', 'client?', 'bytes', ...COUNTED],
  close: ['channel', 'client?', 'how', ...TIMED],
  halfOpen: ['channel', 'client?', ...TIMED],
  priceMismatch: ['fp', 'delta', ...TIMED],
};

const TEXT_FIELDS = new Set(['client', 'what', 'when', 'how', 'bodyHex']);
const FLAG_FIELDS = new Set(['broadcasts', 'enforce']);
const JSON_FIELDS = new Set(['match']);
const POINT_KINDS = new Set(['offline', 'error', 'stuck', 'priceMismatch']);

export function isPointFault(fault) {
  return POINT_KINDS.has(fault.kind);
}

// The aim and limits of a fault, as the window words them.
function limits(f) {
  let s = '';
  if (f.match) s += ` matching ${JSON.stringify(f.match)}`;
  if (f.probability !== undefined && f.probability < 1) s += ` with probability ${f.probability}`;
  if (f.times) s += `, ${f.times} times`;
  if (f.afterS) s += `, after ${f.afterS} s`;
  if (f.forS) s += `, for ${f.forS} s`;
  return s;
}

export function describeFault(f) {
  if (isPointFault(f)) {
    let s = `${f.kind} fp ${f.fp}`;
    if (f.enforce) s += ' (enforced: refuses authorisation, no fuel flows)';
    if (f.kind === 'priceMismatch') s += ` price off by ${Number(f.delta).toFixed(3)}`;
    return s + limits(f);
  }
  let s = f.kind;
  switch (f.kind) {
    case 'delay':
      s += ` ${f.ms}${f.maxMs > f.ms ? `..${f.maxMs}` : ''} ms`;
      if (f.broadcasts) s += ' (broadcasts too)';
      break;
    case 'split': s += ` into ${f.bytes}-byte pieces ${f.gapMs} ms apart`; break;
    case 'corrupt': s += ` ${f.what} of one frame in ${f.every}`; break;
    case 'drop': s += ` one reply in ${f.every}`; break;
    case 'disconnect': s += f.when === 'now' ? ' now' : ' after the next request'; break;
    case 'refuse': s += ` new connections for ${f.seconds} s`; break;
    case 'reply': s += ` with a body of ${(f.bodyHex || '').length / 2} bytes`; break;
    case 'bandwidth': s += ` ${f.bytesPerS} bytes/s`; break;
    case 'cut': s += ` after ${f.bytes} bytes`; break;
    case 'close': s += f.how === 'reset' ? ' with a reset' : ' orderly'; break;
    default: break;
  }
  s += f.channel === 0 ? ' on all channels' : ` on APC${f.channel}`;
  if (f.client) s += ` for ${f.client}`;
  return s + limits(f);
}

// How often a listed fault acted and when it starts or ends, once there is something to say.
export function describeLife(f) {
  let s = '';
  if (f.acted) s += `, acted ${f.acted}`;
  if (f.startsAt) s += `, starts ${f.startsAt}`;
  if (f.endsAt) s += `, ends ${f.endsAt}`;
  return s;
}

// The fault object of the kind chosen, from `value(field)` (the text of the field's
// control, or a boolean for a flag). A number field that is not a number is sent as the
// text typed, so the server names what is wrong with it.
export function faultFromForm(kind, value) {
  const fault = { kind };
  for (const entry of FAULT_FIELDS[kind] || []) {
    const optional = entry.endsWith('?');
    const field = optional ? entry.slice(0, -1) : entry;
    const v = value(field);
    if (FLAG_FIELDS.has(field)) {
      if (v) fault[field] = true;
      continue;
    }
    const text = String(v ?? '').trim();
    if (optional && text === '') continue;
    if (JSON_FIELDS.has(field)) {
      try {
        fault[field] = JSON.parse(text);
      } catch {
        fault[field] = text;  // the server names the field
      }
      continue;
    }
    fault[field] = TEXT_FIELDS.has(field) || !/^-?\d+(\.\d+)?$/.test(text) ? text : Number(text);
  }
  return fault;
}
