// A DNS server on 127.0.0.1:53 (UDP and TCP) that writes every name it is asked for to a
// log, one a line, before it answers: a lookup that has returned is in the log.
//
//   node dns_canary.cjs LOG NAME...
//
// NAMEs (and the names below them) get an A record of 127.0.0.1, so that a lookup that got
// through also leads to the loopback canaries; every other name is NXDOMAIN. "listening"
// on standard output says it is ready; it ends when its standard input closes, so that it
// never outlives the script that started it.
'use strict';
const fs = require('node:fs');
const dns2 = require('dns2');

const [log, ...names] = process.argv.slice(2);
if (!log) {
  process.stderr.write('usage: node dns_canary.cjs LOG NAME...\n');
  process.exit(2);
}
const watched = names.map((n) => n.toLowerCase().replace(/\.$/, ''));
const isWatched = (name) => watched.some((w) => name === w || name.endsWith('.' + w));
const { Packet } = dns2;

const server = dns2.createServer({
  udp: true,
  tcp: true,
  handle: (request, send) => {
    const response = Packet.createResponseFromRequest(request);
    for (const q of request.questions) {
      const name = String(q.name).toLowerCase().replace(/\.$/, '');
      fs.appendFileSync(log, name + '\n');
      if (!isWatched(name)) response.header.rcode = Packet.RCODE.NXDOMAIN;
      else if (q.type === Packet.TYPE.A)
        response.answers.push({ name: q.name, type: Packet.TYPE.A, class: Packet.CLASS.IN, ttl: 1, address: '127.0.0.1' });
    }
    send(response);
  },
});
server.on('error', (e) => {
  process.stderr.write(`dns canary: ${e.message}\n`);
  process.exit(1);
});
fs.writeFileSync(log, '');
server.listen({ udp: { port: 53, address: '127.0.0.1' }, tcp: { port: 53, address: '127.0.0.1' } }).then(() => {
  process.stdout.write('listening\n');
});
process.stdin.on('data', () => {});
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
