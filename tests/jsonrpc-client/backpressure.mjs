// The stdio server (argument 1) against clients that would have it hold what they send: one
// that stops reading its replies, which must find the server no longer reading its requests
// rather than taking them all in, and one that sends a line longer than any request, which
// must be refused as it comes rather than held whole. The measure is the server's peak
// resident size (VmHWM in /proc), which no sample can miss.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { createInterface } from "node:readline";

const server = process.argv[2];
const dir = mkdtempSync(join(tmpdir(), "avelin-rpc-backpressure-"));
const MB = 1 << 20;

const status = (pid, key) => {
  const m = readFileSync(`/proc/${pid}/status`, "utf8").match(new RegExp(`^${key}:\\s+(\\d+) kB`, "m"));
  return Number(m[1]) * 1024;
};
// The server's main thread, which reads the requests, waits on a lock or a condition.
const readerWaits = (pid) => readFileSync(`/proc/${pid}/task/${pid}/wchan`, "utf8").includes("futex");
const poll = () => new Promise((resolve) => setTimeout(resolve, 5));

const children = [];
function start(name) {
  const child = spawn(server, [join(dir, name)], { stdio: ["pipe", "pipe", "ignore"] });
  children.push(child);
  const replies = [];
  let wanted = 0;
  let wake = () => {};
  let lines = null;
  return {
    pid: child.pid,
    stdin: child.stdin,
    // Reading begins with the first wait for replies: until then nothing takes the output.
    async replies(count) {
      if (!lines) {
        lines = createInterface({ input: child.stdout });
        lines.on("line", (line) => {
          replies.push(line);
          if (replies.length >= wanted) wake();
        });
      }
      wanted = count;
      while (replies.length < count) await new Promise((resolve) => (wake = resolve));
      return replies;
    },
  };
}
const request = (id) => `{"jsonrpc":"2.0","id":${id},"method":"check_email_validity","params":["a@b.org"]}\n`;

try {
  {
    const s = start("stalled");
    s.stdin.write(request(0));
    await s.replies(1);
    const base = status(s.pid, "VmRSS");
    // 64 MB of requests; past a backlog the server stops reading them, and they stay here.
    const total = 64 * MB;
    let sent = 0;
    let ids = 1;
    let stopped = false;
    while (sent < total) {
      if (s.stdin.writableLength < 4 * MB) {
        let chunk = "";
        while (chunk.length < MB) chunk += request(ids++);
        s.stdin.write(chunk);
        sent += chunk.length;
        continue;
      }
      await poll();
      if (s.stdin.writableLength > 0 && readerWaits(s.pid)) {
        stopped = true;
        break;
      }
    }
    // Whether it stopped or took them all, it may not have grown by much.
    const grown = status(s.pid, "VmHWM") - base;
    assert.ok(grown < 32 * MB, `the server grew by ${grown >> 20} MB while its replies were not read (stopped: ${stopped})`);
    // Reading again, every request is answered once.
    const replies = await s.replies(ids);
    assert.equal(replies.length, ids);
    assert.deepEqual(JSON.parse(replies[ids - 1]).result, true);
    const after = status(s.pid, "VmHWM") - base;
    assert.ok(after < 32 * MB, `the server grew by ${after >> 20} MB while its replies drained`);
    console.log(`ok: ${ids} requests, stopped reading: ${stopped}, grew by ${after >> 20} MB`);
    s.stdin.end();
  }
  {
    const s = start("long-line");
    s.stdin.write(request(0));
    await s.replies(1);
    const base = status(s.pid, "VmRSS");
    // A line of 100 MB in pieces, then a request that must still be answered.
    const piece = "x".repeat(MB);
    s.stdin.write('{"jsonrpc":"2.0","id":1,"method":"check_email_validity","params":["');
    for (let k = 0; k < 100; ++k) {
      if (!s.stdin.write(piece)) await new Promise((resolve) => s.stdin.once("drain", resolve));
    }
    s.stdin.write('"]}\n' + request(2));
    const replies = await s.replies(3);
    const size = 100 * MB + '{"jsonrpc":"2.0","id":1,"method":"check_email_validity","params":["'.length + 3;
    assert.deepEqual(JSON.parse(replies[1]), {
      jsonrpc: "2.0",
      id: null,
      error: { code: -32700, message: `Parse error: JSON text of ${size} bytes is larger than the limit of 67108864 bytes` },
    });
    assert.deepEqual(JSON.parse(replies[2]), { jsonrpc: "2.0", id: 2, result: true });
    const grown = status(s.pid, "VmHWM") - base;
    assert.ok(grown < 100 * MB, `a line of 100 MB made the server grow by ${grown >> 20} MB`);
    console.log(`ok: a line of 100 MB refused, grew by ${grown >> 20} MB`);
    s.stdin.end();
  }
} finally {
  for (const child of children) {
    if (child.exitCode === null) {
      child.stdin.end();
      child.stdout.resume();
      await new Promise((resolve) => child.on("exit", resolve));
    }
  }
  rmSync(dir, { recursive: true, force: true });
}
