// Faults as the console lists and adds them: which fields each kind takes, one line of
// text per fault (as the window's Faults dialog words it), and the fault object a filled
// form stands for. The server checks every fault again and answers with the reason when
// one is wrong.

// The fields of each kind; those marked optional are left out of the object when empty.
export const FAULT_FIELDS = {
  delay: ['channel', 'client?', 'ms', 'maxMs?', 'broadcasts?'],
  split: ['channel', 'client?', 'bytes', 'gapMs'],
  corrupt: ['channel', 'client?', 'every', 'what'],
  drop: ['channel', 'client?', 'every'],
  silent: ['channel', 'client?'],
  disconnect: ['channel', 'client?', 'when'],
  refuse: ['channel', 'client?', 'seconds'],
  offline: ['fp'],
  error: ['fp'],
  stuck: ['fp'],
};

const TEXT_FIELDS = new Set(['client', 'what', 'when']);
const FLAG_FIELDS = new Set(['broadcasts']);

export function isPointFault(fault) {
  return fault.kind === 'offline' || fault.kind === 'error' || fault.kind === 'stuck';
}

export function describeFault(f) {
  if (isPointFault(f)) return `${f.kind} fp ${f.fp}`;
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
    default: break;
  }
  s += f.channel === 0 ? ' on all channels' : ` on APC${f.channel}`;
  if (f.client) s += ` for ${f.client}`;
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
    fault[field] = TEXT_FIELDS.has(field) || !/^-?\d+$/.test(text) ? text : Number(text);
  }
  return fault;
}
