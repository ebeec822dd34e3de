// Test certificates made with openssl at run time: one CA and, for each host
// name, a leaf certificate with that name as its subject alternative name,
// signed by the CA. Nothing here is trusted anywhere until a test says so.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

// Returns { dir, caFile, caPem, hosts: { [name]: { certFile, keyFile, cert, key } } }.
// certFile holds the leaf alone: a pinned certificate must be the one the
// server presents.
export function makeCertificates(hostNames, dir = mkdtempSync(join(tmpdir(), 'quillory-certs-'))) {
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl(['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2',
    '-subj', '/CN=Quillory Test CA', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], dir);
  const hosts = {};
  hostNames.forEach((name, i) => {
    const base = `leaf${i}`;
    writeFileSync(join(dir, `${base}.ext`), [
      'basicConstraints=critical,CA:FALSE',
      'keyUsage=critical,digitalSignature',
      'extendedKeyUsage=serverAuth',
      `subjectAltName=DNS:${name}`,
      '',
    ].join('\n'));
    openssl(['req', ...ec, '-keyout', `${base}.key`, '-out', `${base}.csr`, '-subj', `/CN=${name}`], dir);
    openssl(['x509', '-req', '-in', `${base}.csr`, '-CA', 'ca.pem', '-CAkey', 'ca.key',
      '-CAcreateserial', '-days', '2', '-extfile', `${base}.ext`, '-out', `${base}.pem`], dir);
    hosts[name] = {
      certFile: join(dir, `${base}.pem`),
      keyFile: join(dir, `${base}.key`),
      cert: readFileSync(join(dir, `${base}.pem`), 'utf8'),
      key: readFileSync(join(dir, `${base}.key`), 'utf8'),
    };
  });
  const caFile = join(dir, 'ca.pem');
  return { dir, caFile, caPem: readFileSync(caFile, 'utf8'), hosts };
}
