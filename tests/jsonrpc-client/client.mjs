// Drives the stdio server (argument 1) with the json-rpc-2.0 client over its pipes, on a
// fresh accounts folder, and checks what a client relies on: ids kept as sent, replies in
// the order requests finish, errors as codes and messages, notifications running nothing.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { createInterface } from "node:readline";
import { JSONRPCClient } from "json-rpc-2.0";

const server = process.argv[2];
const dir = mkdtempSync(join(tmpdir(), "avelin-rpc-client-"));
const child = spawn(server, [join(dir, "accounts")], { stdio: ["pipe", "pipe", "ignore"] });
const wire = [];
let ids = 0;
const client = new JSONRPCClient(
  (request) => {
    child.stdin.write(JSON.stringify(request) + "\n");
  },
  () => ++ids,
);
createInterface({ input: child.stdout }).on("line", (line) => {
  const reply = JSON.parse(line);
  wire.push(reply);
  client.receive(reply);
});

try {
  // The id the client chose comes back unchanged, a text as a text and a number as a number.
  const raw = (request) => client.requestAdvanced(request);
  const byText = await raw({ jsonrpc: "2.0", id: "first-call", method: "get_all_account_ids", params: [] });
  assert.deepEqual(byText, { jsonrpc: "2.0", id: "first-call", result: [] });
  const byNumber = await raw({ jsonrpc: "2.0", id: 4294967295, method: "get_system_info" });
  assert.equal(byNumber.id, 4294967295);
  assert.equal(typeof byNumber.result.sqlite_version, "string");

  // Replies go out as requests finish: the 1 s sleep answers before the 2 s one sent first.
  const order = [];
  const slow = client.request("sleep", [2]).then(() => order.push("2 s"));
  const fast = client.request("sleep", [1]).then(() => order.push("1 s"));
  await Promise.all([slow, fast]);
  assert.deepEqual(order, ["1 s", "2 s"]);

  // A notification named like a real method runs nothing.
  client.notify("add_account", []);
  assert.deepEqual(await client.request("get_all_account_ids", []), []);
  const id = await client.request("add_account", []);
  assert.equal(id, 1);
  assert.deepEqual(await client.request("get_all_account_ids", []), [1]);

  // Errors arrive as code and message, with no data.
  const errors = [
    ["Sleep", [1], -32601, "Method not found"],
    ["get_account_info", { accountId: 1 }, -32700, "invalid type: map, expected a sequence"],
    ["get_account_info", [1, 2], -32602, "This method takes an array of 1 arguments"],
    ["get_account_info", [9], -1, "account with id 9 doesn't exist anymore"],
  ];
  for (const [method, params, code, message] of errors) {
    const reply = await raw({ jsonrpc: "2.0", id: `e-${method}-${code}`, method, params });
    assert.deepEqual(reply.error, { code, message }, `${method} ${JSON.stringify(params)}`);
  }
  // Every method of the API is served: each gets a well-formed reply (its result, or an
  // error with one of the API's codes and a text) to arguments of the declared types. The
  // few that wait for something that never comes here stay pending and are cancelled when
  // the connection closes.
  const doc = JSON.parse(readFileSync(new URL("../../jsonrpc/openrpc.json", import.meta.url), "utf8"));
  const sample = (schema) => {
    if (schema.$ref) return doc.components.schemas[schema.$ref.split("/").pop()].type === "integer" ? 1 : {};
    const variants = schema.anyOf ?? schema.oneOf;
    if (variants) return variants.some((v) => v.type === "null") ? null : sample(variants[0]);
    switch (Array.isArray(schema.type) ? schema.type[0] : schema.type) {
      case "integer": case "number": return 1;
      case "string": return "x";
      case "boolean": return false;
      case "array": return [];
      case "null": return null;
      default: return {};
    }
  };
  const pending = new Set(
    readFileSync(new URL("../../jsonrpc/tests/coverage_pending.txt", import.meta.url), "utf8")
      .split("\n").map((l) => l.replace(/#.*/, "").trim()).filter(Boolean));
  const waiting = new Set(["wait_next_msgs", "provide_backup", "get_backup_qr", "get_backup_qr_svg"]);
  const served = doc.methods
    .map((m) => [m.name, m.params.map((p) => sample(p.schema))])
    .filter(([name]) => !waiting.has(name) && name !== "remove_account")
    .map(([name, params]) =>
      raw({ jsonrpc: "2.0", id: `smoke-${name}`, method: name, params }).then((reply) => [name, reply]));
  for (const name of waiting) raw({ jsonrpc: "2.0", id: `smoke-${name}`, method: name, params: [1] }).catch(() => {});
  const replies = await Promise.all(served);
  assert.equal(replies.length + waiting.size + 1, 166);
  for (const [name, reply] of replies) {
    assert.equal(reply.id, `smoke-${name}`);
    if ("error" in reply) {
      assert.ok([-1, -32602, -32700].includes(reply.error.code), `${name}: ${JSON.stringify(reply.error)}`);
      assert.equal(typeof reply.error.message, "string", name);
      // A method not built yet is one that no test on real accounts drives yet.
      if (reply.error.message === "not implemented yet") assert.ok(pending.has(name), `${name} is not built yet`);
    } else {
      assert.ok("result" in reply, name);
    }
  }
  // Removing the account last, so that the others ran on it.
  assert.equal(await client.request("remove_account", [1]), null);

  // Every reply starts with the envelope members in their order.
  for (const reply of wire) assert.deepEqual(Object.keys(reply).slice(0, 2), ["jsonrpc", "id"]);
  console.log(`ok: ${wire.length} replies`);
} finally {
  child.stdin.end();
  await new Promise((resolve) => child.on("exit", resolve));
  rmSync(dir, { recursive: true, force: true });
}
