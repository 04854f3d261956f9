// Headless Chromium as the peer of calls, through the playwright-core the interface's
// browser tests install. Prints one JSON value:
//   sdp          the offers and answers it makes for calls of each kind: [{name, video, sdp}],
//                video telling whether video was asked for;
//   answer FILE  the answer it makes, as the callee, to the SDP offer in the file FILE;
//   relay LIST   the ICE candidates it gathers with the ICE server list LIST (JSON) when
//                only relayed ones may be used.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(new URL("../../../tests/ui/package.json", import.meta.url));
const { chromium } = require("playwright-core");

async function sdpTexts() {
  const kinds = [
    ["audio", ["audio"]],
    ["audio-video", ["audio", "video"]],
    ["video", ["video"]],
    ["video-audio-data", ["video", "audio", "data"]],
    ["data", ["data"]],
  ];
  const out = [];
  for (const [name, media] of kinds) {
    const caller = new RTCPeerConnection();
    const callee = new RTCPeerConnection();
    for (const m of media) {
      if (m === "data") caller.createDataChannel("d");
      else caller.addTransceiver(m);
    }
    const offer = await caller.createOffer();
    await caller.setLocalDescription(offer);
    await callee.setRemoteDescription(offer);
    const answer = await callee.createAnswer();
    const video = media.includes("video");
    out.push({ name: name + " offer", video, sdp: offer.sdp });
    out.push({ name: name + " answer", video, sdp: answer.sdp });
    caller.close();
    callee.close();
  }
  return out;
}

async function answerTo(sdp) {
  const callee = new RTCPeerConnection();
  await callee.setRemoteDescription({ type: "offer", sdp });
  const answer = await callee.createAnswer();
  callee.close();
  return answer.sdp;
}

async function relayCandidates(iceServers) {
  const pc = new RTCPeerConnection({ iceServers, iceTransportPolicy: "relay" });
  pc.createDataChannel("d");
  const found = [];
  const gathered = new Promise((resolve) => {
    pc.onicecandidate = (e) => (e.candidate ? found.push(e.candidate.candidate) : resolve());
  });
  await pc.setLocalDescription(await pc.createOffer());
  await gathered;
  pc.close();
  return found;
}

const [mode, arg] = process.argv.slice(2);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu"],
});
try {
  const page = await browser.newPage();
  const result =
    mode === "relay"
      ? await page.evaluate(relayCandidates, JSON.parse(arg))
      : mode === "answer"
        ? await page.evaluate(answerTo, readFileSync(arg, "utf8"))
        : await page.evaluate(sdpTexts);
  process.stdout.write(JSON.stringify(result));
} finally {
  await browser.close();
}
