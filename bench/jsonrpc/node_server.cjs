// The peer of the stdio benchmark: a json-rpc-2.0 server (package folder in argument 2) on
// standard input and output, one message per line, serving the same trivial method.
const { JSONRPCServer } = require(process.argv[2]);
const { createInterface } = require("node:readline");

const server = new JSONRPCServer();
server.addMethod("check_email_validity", ([addr]) => typeof addr === "string" && addr.includes("@"));
createInterface({ input: process.stdin }).on("line", (line) => {
  server.receiveJSON(line).then((reply) => {
    if (reply) process.stdout.write(JSON.stringify(reply) + "\n");
  });
});
