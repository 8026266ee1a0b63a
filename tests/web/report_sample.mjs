// Makes a run's result fit for a picture: the files and folders it names are written as a
// user's would be (the ready-made scenarios as scenarios/..., any other path by its last
// part), and with --sweep a robustness sweep made by hand is added (three requests by nine
// fault kinds, graded), so that the report's matrix can be drawn and looked at before a
// sweep runs for real.
//
// Usage: node tests/web/report_sample.mjs RESULT.json OUT.json [--sweep]
import fs from 'node:fs';

const [from, to, ...flags] = process.argv.slice(2);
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

if (flags.includes('--sweep')) {
  const requests = ['AuthorizeRequest', 'ReadTransRequest', 'ClearTransRequest'];
  const faults = ['noReply', 'lateReply', 'corrupt', 'duplicate', 'reorder', 'reject', 'cut', 'halfOpen', 'disconnect'];
  const grades = {
    'ReadTransRequest reorder': 'recoveredWithFindings',
    'ClearTransRequest noReply': 'didNotRecover',
    'ClearTransRequest halfOpen': 'didNotRecover',
    'AuthorizeRequest reject': 'recoveredWithFindings',
    'ClearTransRequest reject': 'notApplicable',
  };
  result.sweep = {
    requests,
    faults,
    cells: requests.flatMap((request) => faults.map((fault) => {
      const grade = grades[`${request} ${fault}`] || 'recovered';
      return {
        request, fault, grade,
        detail: grade === 'didNotRecover' ? 'the sale stayed unpaid' : 'the sale completed and cleared',
        left: grade === 'didNotRecover' ? ['an uncleared sale'] : [],
        findings: grade === 'recoveredWithFindings' ? ['request-refused'] : [],
        ms: 1200,
      };
    })),
  };
}
fs.writeFileSync(to, JSON.stringify(result));
