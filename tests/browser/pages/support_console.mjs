// The maker's support console, played by a page of our own against the fake back end: it
// invites an account, answers the page's offer, receives the shared screen and sends
// remote-control messages over the data channel.

import { loadCloudSdk } from "/js/core/cloud/cloud_sdk.js";

const { firestore: fs, config } = await loadCloudSdk();
const db = config.firestoreDb;
let peer = null;
let channel = null;
let sessionId = null;
let sequence = 0;
const received = [];

// ageMs and expiresInMs place the invitation in time; fields override the rest.
async function invite(targetUid, id = "inv1", { ageMs = 0, expiresInMs = 10 * 60 * 1000, ...fields } = {}) {
  await fs.setDoc(fs.doc(db, "supportInvitations", id), {
    targetUid,
    status: "pending",
    createdAt: fs.Timestamp.fromMillis(Date.now() - ageMs),
    expiresAt: fs.Timestamp.fromMillis(Date.now() + expiresInMs),
    requestType: "screen",
    requestedBy: "agente-1",
    ...fields,
  });
}

async function answer(invitationId = "inv1") {
  // The panel shows that it waits for support a moment before its session and offer are stored:
  // answer the offer once it is there, as support's own console does.
  let session;
  for (let tries = 0; !session?.offer && tries < 300; tries += 1) {
    if (tries > 0) await new Promise((resolve) => setTimeout(resolve, 50));
    sessionId = (await fs.getDoc(fs.doc(db, "supportInvitations", invitationId))).data()?.sessionId;
    session = sessionId ? (await fs.getDoc(fs.doc(db, "supportSessions", sessionId))).data() : null;
  }
  const sessionRef = fs.doc(db, "supportSessions", sessionId);
  peer = new RTCPeerConnection({ iceServers: window.KESTROVA_WEBRTC_ICE_SERVERS ?? [] });
  peer.addEventListener("track", (event) => {
    const video = document.getElementById("remote-screen");
    if (event.track.kind === "video") video.srcObject = event.streams[0] ?? new MediaStream([event.track]);
  });
  peer.addEventListener("datachannel", (event) => {
    channel = event.channel;
    channel.addEventListener("message", (message) => received.push(JSON.parse(message.data)));
  });
  peer.addEventListener("icecandidate", (event) => {
    if (!event.candidate) return;
    const plain = event.candidate.toJSON();
    fs.addDoc(fs.collection(sessionRef, "adminCandidates"), { candidate: plain.candidate, sdpMid: plain.sdpMid ?? null, sdpMLineIndex: plain.sdpMLineIndex ?? null, usernameFragment: plain.usernameFragment ?? null, createdAt: fs.serverTimestamp() });
  });
  const seen = new Set();
  fs.onSnapshot(fs.collection(sessionRef, "clientCandidates"), (snapshot) => {
    for (const row of snapshot.docs) {
      if (seen.has(row.id)) continue;
      seen.add(row.id);
      const data = row.data();
      peer.addIceCandidate({ candidate: data.candidate, sdpMid: data.sdpMid ?? undefined, sdpMLineIndex: data.sdpMLineIndex ?? undefined }).catch(() => {});
    }
  });
  await peer.setRemoteDescription(session.offer);
  const local = await peer.createAnswer();
  await peer.setLocalDescription(local);
  await fs.updateDoc(sessionRef, { status: "connecting", acceptedBy: "agente-1", answer: { type: local.type, sdp: local.sdp } });
}

function send(message) {
  sequence += 1;
  channel.send(JSON.stringify({ sessionId, timestamp: Date.now(), sequence, ...message }));
}

async function sessionStatus() {
  return sessionId ? (await fs.getDoc(fs.doc(db, "supportSessions", sessionId))).data()?.status : null;
}

async function sessionStatusOf(invitationId) {
  const id = (await fs.getDoc(fs.doc(db, "supportInvitations", invitationId))).data()?.sessionId;
  return id ? (await fs.getDoc(fs.doc(db, "supportSessions", id))).data() ?? null : null;
}

window.supportConsole = {
  sessionStatusOf,
  invite,
  answer,
  send,
  sessionStatus,
  received: () => received.slice(),
  channelOpen: () => channel?.readyState === "open",
  connectionState: () => peer?.connectionState ?? "none",
  // Frames of the shared screen have arrived when the video knows its size.
  screenWidth: () => document.getElementById("remote-screen").videoWidth,
};
window.dispatchEvent(new Event("support-console-ready"));
