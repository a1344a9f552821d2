// Peer connection pieces of remote assistance shared by the session and its tests.

import { SUPPORT_STUN_HOST } from "../core/app_settings.js";

export function getSupportIceServers(win = globalThis.window ?? globalThis) {
  const configured = win?.KESTROVA_WEBRTC_ICE_SERVERS;
  if (Array.isArray(configured) && configured.length > 0) return configured;
  return [{ urls: `stun:${SUPPORT_STUN_HOST}:19302` }];
}

export function serializeIceCandidate(candidate) {
  const plain = typeof candidate?.toJSON === "function" ? candidate.toJSON() : candidate ?? {};
  return {
    candidate: typeof plain.candidate === "string" ? plain.candidate : "",
    sdpMid: plain.sdpMid ?? null,
    sdpMLineIndex: Number.isInteger(plain.sdpMLineIndex) ? plain.sdpMLineIndex : null,
    usernameFragment: plain.usernameFragment ?? null,
  };
}

export function deserializeIceCandidate(data) {
  const init = { candidate: typeof data?.candidate === "string" ? data.candidate : "" };
  if (typeof data?.sdpMid === "string") init.sdpMid = data.sdpMid;
  if (Number.isInteger(data?.sdpMLineIndex)) init.sdpMLineIndex = data.sdpMLineIndex;
  if (typeof data?.usernameFragment === "string") init.usernameFragment = data.usernameFragment;
  return init;
}

export function stopSupportMedia(...streams) {
  const stopped = new Set();
  for (const stream of streams) {
    for (const track of stream?.getTracks?.() ?? []) {
      if (stopped.has(track)) continue;
      stopped.add(track);
      try {
        track.stop();
      } catch {
        // an ended track has nothing left to stop
      }
    }
  }
}

export function createSupportPeerConnection(win = globalThis.window ?? globalThis) {
  return new win.RTCPeerConnection({ iceServers: getSupportIceServers(win), iceCandidatePoolSize: 10 });
}
