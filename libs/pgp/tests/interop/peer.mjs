// OpenPGP.js as a peer of the engine's interop tests: one operation per call, files in
// and out, arguments as one JSON object. Prints a JSON result on stdout.
import { readFileSync, writeFileSync } from 'node:fs';
import * as openpgp from 'openpgp';

const [op, argText] = process.argv.slice(2);
const a = JSON.parse(argText || '{}');
const read = (f) => readFileSync(f);
const text = (f) => readFileSync(f, 'utf8');

async function readKeys(files) {
  return Promise.all((files || []).map((f) => openpgp.readKey({ armoredKey: text(f) })));
}
async function readPrivs(files) {
  return Promise.all(
    (files || []).map(async (f) => {
      const key = await openpgp.readPrivateKey({ armoredKey: text(f) });
      return key.isDecrypted() ? key : openpgp.decryptKey({ privateKey: key, passphrase: a.passphrase });
    }),
  );
}
async function readMsg(f) {
  const data = read(f);
  if (data.toString('latin1').startsWith('-----BEGIN')) {
    return openpgp.readMessage({ armoredMessage: data.toString('utf8') });
  }
  return openpgp.readMessage({ binaryMessage: new Uint8Array(data) });
}
async function signers(sigs) {
  const out = [];
  for (const s of sigs || []) {
    try {
      await s.verified;
      out.push(s.keyID.toHex().toUpperCase());
    } catch (e) {
      out.push('BAD:' + e.message);
    }
  }
  return out;
}
function config() {
  const c = {};
  if (a.aead) {
    c.aeadProtect = true;
    c.preferredAEADAlgorithm = openpgp.enums.aead[a.aead];
  }
  if (a.compress) c.preferredCompressionAlgorithm = openpgp.enums.compression[a.compress];
  if (a.v6) c.v6Keys = true;
  return c;
}

const ops = {
  async genkey() {
    const k = await openpgp.generateKey({
      type: a.type || 'ecc',
      curve: a.curve,
      rsaBits: a.rsaBits,
      userIDs: [{ email: a.email }],
      passphrase: a.passphrase,
      format: 'armored',
      config: config(),
    });
    writeFileSync(a.priv, k.privateKey);
    writeFileSync(a.pub, k.publicKey);
    const key = await openpgp.readKey({ armoredKey: k.publicKey });
    return { fingerprint: key.getFingerprint().toUpperCase() };
  },
  async encrypt() {
    const message = await openpgp.createMessage({ binary: new Uint8Array(read(a.in)) });
    const out = await openpgp.encrypt({
      message,
      encryptionKeys: await readKeys(a.to),
      signingKeys: await readPrivs(a.sign ? [a.sign] : []),
      passwords: a.password ? [a.password] : undefined,
      wildcard: !!a.wildcard,
      format: 'armored',
      config: config(),
    });
    writeFileSync(a.out, out);
    return {};
  },
  async decrypt() {
    const res = await openpgp.decrypt({
      message: await readMsg(a.in),
      decryptionKeys: await readPrivs(a.keys),
      passwords: a.password ? [a.password] : undefined,
      verificationKeys: await readKeys(a.verify),
      format: 'binary',
    });
    writeFileSync(a.out, res.data);
    return { signers: await signers(res.signatures) };
  },
  async sign() {
    const message = await openpgp.createMessage({ binary: new Uint8Array(read(a.in)) });
    const sig = await openpgp.sign({
      message,
      signingKeys: await readPrivs([a.key]),
      detached: true,
      format: 'armored',
    });
    writeFileSync(a.out, sig);
    return {};
  },
  async verify() {
    const message = await openpgp.createMessage({ binary: new Uint8Array(read(a.in)) });
    const res = await openpgp.verify({
      message,
      signature: await openpgp.readSignature({ armoredSignature: text(a.sig) }),
      verificationKeys: await readKeys(a.keys),
    });
    return { signers: await signers(res.signatures) };
  },
  async inspect() {
    const key = await openpgp.readKey({ armoredKey: text(a.key) });
    const enc = await key.getEncryptionKey();
    return {
      fingerprint: key.getFingerprint().toUpperCase(),
      users: key.getUserIDs(),
      encryptionKey: enc.getFingerprint().toUpperCase(),
    };
  },
};

try {
  const result = await ops[op]();
  process.stdout.write(JSON.stringify(result) + '\n');
} catch (e) {
  process.stdout.write(JSON.stringify({ error: String(e && e.message ? e.message : e) }) + '\n');
  process.exit(1);
}
