// Makes a run's result fit for a picture: the files and folders it names are written as a
// user's would be (the ready-made scenarios as scenarios/..., any other path by its last
// part).
//
// Usage: node tests/web/report_sample.mjs RESULT.json OUT.json
import fs from 'node:fs';

const [from, to] = process.argv.slice(2);
const result = JSON.parse(fs.readFileSync(from, 'utf8'));

const short = (value) => {
  if (typeof value !== 'string' || !value.startsWith('/')) return value;
  const at = value.indexOf('/scenarios/');
  if (at >= 0) return value.slice(at + 1);
  const parts = value.split('/').filter(Boolean);
  return parts.length ? parts[parts.length - 1] + (value.endsWith('/') ? '/' : '') : value;
};
for (const o of result.options || []) o.value = short(o.value);
for (const s of result.scenarios || []) s.file = short(s.file);

fs.writeFileSync(to, JSON.stringify(result));
