// OpenPGP.js side of compare.py: one operation repeated N times in this process, on the
// same keys and files as the other peers. Prints the milliseconds the N took.
//   node js_bench.mjs OPENPGP_MODULE encrypt N IN OUT SIGNER_SECRET PUBLIC...
//   node js_bench.mjs OPENPGP_MODULE decrypt N IN OUT SECRET SIGNER_PUBLIC
import { readFileSync, writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const [module, op, count, input, output, ...keys] = process.argv.slice(2);
const openpgp = await import(pathToFileURL(module).href);
const n = Number(count);
const bin = (f) => new Uint8Array(readFileSync(f));

if (op === 'encrypt') {
  const signer = await openpgp.readPrivateKey({ binaryKey: bin(keys[0]) });
  const to = await Promise.all(keys.slice(1).map((k) => openpgp.readKey({ binaryKey: bin(k) })));
  const data = bin(input);
  // ZLIB, as the engine and GnuPG compress.
  const config = { preferredCompressionAlgorithm: openpgp.enums.compression.zlib };
  let out;
  const t = performance.now();
  for (let i = 0; i < n; i++) {
    const message = await openpgp.createMessage({ binary: data });
    out = await openpgp.encrypt({ message, encryptionKeys: to, signingKeys: signer, format: 'binary', config });
  }
  console.log((performance.now() - t).toFixed(3));
  writeFileSync(output, out);
} else if (op === 'decrypt') {
  const key = await openpgp.readPrivateKey({ binaryKey: bin(keys[0]) });
  const signer = await openpgp.readKey({ binaryKey: bin(keys[1]) });
  const data = bin(input);
  let out;
  const t = performance.now();
  for (let i = 0; i < n; i++) {
    const message = await openpgp.readMessage({ binaryMessage: data });
    const r = await openpgp.decrypt({ message, decryptionKeys: key, verificationKeys: signer,
      format: 'binary', expectSigned: true });
    out = r.data;
  }
  console.log((performance.now() - t).toFixed(3));
  writeFileSync(output, out);
} else {
  console.error('unknown operation ' + op);
  process.exit(2);
}
