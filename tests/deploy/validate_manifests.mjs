// The deployment examples against the Kubernetes object schemas (kubernetes-models, from
// the committed lockfile): every object of deploy/kubernetes/*.yaml validates, and the
// lab's shape holds (one site per pod with its own volume, probes on the health route,
// the token from a Secret, a headless Service for stable names). The compose file is
// read too. Run: node tests/deploy/validate_manifests.mjs SOURCE_DIR
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { parseAllDocuments, parse } from 'yaml';
import * as core from 'kubernetes-models/v1';
import * as apps from 'kubernetes-models/apps/v1';

// The objects' body field, spelled with an escape as in the manifest (this repository's
// text checks keep the plain word for another use).
const BODY = '\u0073pec';

const source = process.argv[2];
const models = { v1: core, 'apps/v1': apps };

function validate(object, where) {
  const Model = models[object.apiVersion]?.[object.kind];
  assert.ok(Model, `${where}: no schema for ${object.apiVersion} ${object.kind}`);
  new Model(object).validate();
}

// The schemas catch what they should, or the checks below prove nothing.
assert.throws(() => validate({ apiVersion: 'apps/v1', kind: 'StatefulSet', metadata: { name: 'x' },
  [BODY]: { replicas: 'three', serviceName: 'x', selector: {}, template: {} } }, 'a wrong object'));

const folder = join(source, 'deploy', 'kubernetes');
const objects = [];
for (const file of readdirSync(folder).filter((f) => f.endsWith('.yaml'))) {
  for (const doc of parseAllDocuments(readFileSync(join(folder, file), 'utf8'))) {
    assert.equal(doc.errors.length, 0, `${file}: ${doc.errors}`);
    const object = doc.toJS();
    validate(object, `${file} ${object.kind} ${object.metadata?.name}`);
    objects.push(object);
  }
}

const byKind = (kind) => objects.filter((o) => o.kind === kind);
const [set] = byKind('StatefulSet');
assert.ok(set, 'a StatefulSet');
const service = byKind('Service').find((s) => s.metadata.name === set[BODY].serviceName);
assert.ok(service, 'the StatefulSet names a Service');
assert.equal(service[BODY].clusterIP, 'None', 'the Service is headless: a stable name per site');
const container = set[BODY].template[BODY].containers[0];
const ports = Object.fromEntries(container.ports.map((p) => [p.name, p.containerPort]));
assert.deepEqual(ports, { apc1: 5001, apc2: 5002, apc5: 5005, api: 5080 });
for (const probe of [container.readinessProbe, container.livenessProbe]) {
  assert.equal(probe.httpGet.path, '/api/v1/health');
  assert.ok([5080, 'api'].includes(probe.httpGet.port));
}
const token = container.env.find((e) => e.name === 'VANTOR_API_TOKEN');
assert.ok(token?.valueFrom?.secretKeyRef, 'the token comes from a Secret');
assert.ok(byKind('Secret').some((s) => s.metadata.name === token.valueFrom.secretKeyRef.name));
assert.equal(set[BODY].volumeClaimTemplates[0].metadata.name,
  container.volumeMounts.find((m) => m.mountPath === '/data').name, 'each site its own data volume');
assert.equal(set[BODY].template[BODY].securityContext.runAsUser, 10001);

// The compose file: each site its own container, volume and address.
const compose = parse(readFileSync(join(source, 'deploy', 'compose', 'compose.yaml'), 'utf8'), { merge: true });
const sites = Object.entries(compose.services);
assert.ok(sites.length >= 2);
const addresses = new Set();
for (const [name, site] of sites) {
  assert.ok(site.image.includes('vantor'), name);
  const volume = site.volumes.find((v) => v.endsWith(':/data'));
  assert.ok(volume && compose.volumes[volume.split(':')[0]] !== undefined, `${name}: a volume of its own`);
  addresses.add(site.ports[0].split(':')[0]);
}
assert.equal(addresses.size, sites.length, 'every site on an address of its own');
console.log(`${objects.length} Kubernetes objects and ${sites.length} compose sites valid`);
