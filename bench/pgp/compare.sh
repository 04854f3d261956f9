#!/usr/bin/env bash
# Times OpenPGP.js 6 (in one node process) and GnuPG 2.2 (one process per message, as a
# command-line tool runs) on the workloads of pgp_bench: encrypt-and-sign, then
# decrypt-and-verify, of N messages of 4 KiB, and of one 16 MiB message.
# Usage: bench/pgp/compare.sh [N]   (default 1000 for OpenPGP.js, N/10 for GnuPG)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
n=${1:-1000}
interop="$root/libs/pgp/tests/interop"
[ -d "$interop/node_modules/openpgp" ] || { echo "run scripts/bootstrap first" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'gpgconf --homedir "$tmp/gnupg" --kill all >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT

echo "== OpenPGP.js ($n x 4 KiB, 1 x 16 MiB; ECC keys, signed, its default of no compression)"
cat >"$tmp/bench.mjs" <<'JS'
import * as openpgp from 'openpgp';
const n = Number(process.argv[2]);
const gen = (email) => openpgp.generateKey({ userIDs: [{ email }], format: 'object' });
const t0 = performance.now();
const a = await gen('a@bench.test');
const b = await gen('b@bench.test');
console.log(`key generation: ${((performance.now() - t0) / 2).toFixed(1)} ms per key`);
for (const [count, size] of [[n, 4096], [1, 16 << 20]]) {
  const data = new Uint8Array(size).fill(65);
  let msgs = [];
  let t = performance.now();
  for (let i = 0; i < count; i++) {
    const message = await openpgp.createMessage({ binary: data });
    msgs.push(await openpgp.encrypt({ message, encryptionKeys: [a.publicKey, b.publicKey],
      signingKeys: a.privateKey, format: 'binary' }));
  }
  console.log(`encrypt+sign ${count} x ${size} B: ${(performance.now() - t).toFixed(0)} ms`);
  t = performance.now();
  for (const m of msgs) {
    const r = await openpgp.decrypt({ message: await openpgp.readMessage({ binaryMessage: m }),
      decryptionKeys: b.privateKey, verificationKeys: a.publicKey, format: 'binary' });
    await r.signatures[0].verified;
  }
  console.log(`decrypt+verify ${count} x ${size} B: ${(performance.now() - t).toFixed(0)} ms`);
}
JS
(cd "$interop" && cp "$tmp/bench.mjs" ./.bench.mjs && node ./.bench.mjs "$n"; rm -f ./.bench.mjs)

g=$((n / 10)); [ "$g" -ge 1 ] || g=1
echo "== GnuPG ($g x 4 KiB, 1 x 16 MiB; one gpg process per message)"
home="$tmp/gnupg"; mkdir -m 700 "$home"
gpg_() { gpg --homedir "$home" --batch --yes --no-tty --pinentry-mode loopback --passphrase '' --trust-model always "$@"; }
s=$(date +%s%N); gpg_ --quick-gen-key a@bench.test future-default default never 2>/dev/null
e=$(date +%s%N); echo "key generation: $(( (e - s) / 1000000 )) ms"
gpg_ --quick-gen-key b@bench.test future-default default never 2>/dev/null
head -c 4096 /dev/zero | tr '\0' A >"$tmp/small"; head -c $((16 << 20)) /dev/zero | tr '\0' A >"$tmp/big"
s=$(date +%s%N)
for i in $(seq "$g"); do gpg_ -u a@bench.test -r a@bench.test -r b@bench.test -se -o "$tmp/m$i" "$tmp/small" 2>/dev/null; done
e=$(date +%s%N); echo "encrypt+sign $g x 4096 B: $(( (e - s) / 1000000 )) ms"
s=$(date +%s%N)
for i in $(seq "$g"); do gpg_ -d -o /dev/null "$tmp/m$i" 2>/dev/null; done
e=$(date +%s%N); echo "decrypt+verify $g x 4096 B: $(( (e - s) / 1000000 )) ms"
s=$(date +%s%N); gpg_ -u a@bench.test -r b@bench.test -se -o "$tmp/big.pgp" "$tmp/big" 2>/dev/null; e=$(date +%s%N)
echo "encrypt+sign 1 x 16777216 B: $(( (e - s) / 1000000 )) ms"
s=$(date +%s%N); gpg_ -d -o /dev/null "$tmp/big.pgp" 2>/dev/null; e=$(date +%s%N)
echo "decrypt+verify 1 x 16777216 B: $(( (e - s) / 1000000 )) ms"
