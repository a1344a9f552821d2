// Help videos played inside the page. A video is offered only when the program (or the web
// site) really holds its file, so the "Ver video" button never leads to a missing page; and it
// plays in a dialog of the page itself, since inside the desktop program a new window would go
// to the system's browser, which cannot open the program's own addresses.

// Asks for the headers only; a server that does not take HEAD is asked for the first byte, and
// the rest of the answer is dropped unread.
async function probe(url, fetchImpl) {
  try {
    const head = await fetchImpl(url, { method: "HEAD", cache: "no-store" });
    if (head.status !== 405 && head.status !== 501) return head;
  } catch {
    // Some engines refuse HEAD on their own schemes; the ranged GET below still tells.
  }
  const answer = await fetchImpl(url, { headers: { Range: "bytes=0-0" }, cache: "no-store" });
  answer.body?.cancel?.().catch?.(() => {});
  return answer;
}

// True when `url` answers with a video: a site that answers every unknown address with a page
// of its own (status 200, HTML) does not count. The desktop program's own files come without a
// content type, and count.
export async function isVideoAvailable(url, fetchImpl = globalThis.fetch) {
  try {
    const answer = await probe(url, fetchImpl);
    const type = (answer.headers.get("content-type") ?? "").trim().toLowerCase();
    return answer.ok && (type === "" || type.startsWith("video/"));
  } catch {
    return false;
  }
}

// Wires a "Ver video" button (data-video-src: the file, relative to the page) to its dialog
// (data-video-dialog: the dialog's id, holding a <video>). The button's box (data-video-box, else
// the button itself) stays hidden unless the file is there. Resolves true when it is offered.
export async function setUpHelpVideo(button, { fetchImpl = globalThis.fetch } = {}) {
  const doc = button?.ownerDocument;
  const dialog = doc?.getElementById(button.dataset.videoDialog ?? "");
  const player = dialog?.querySelector("video");
  const box = doc?.getElementById(button?.dataset.videoBox ?? "") ?? button;
  if (!button || !dialog || !player) return false;
  box.classList.add("hidden");
  const source = new URL(button.dataset.videoSrc ?? "", doc.baseURI).href;
  if (!(await isVideoAvailable(source, fetchImpl))) {
    box.dataset.videoState = "missing";
    return false;
  }
  button.addEventListener("click", () => {
    // Loaded only when asked for: the file can be large.
    if (player.getAttribute("src") !== source) player.src = source;
    if (!dialog.open) dialog.showModal();
    player.play?.()?.catch?.(() => {
      // No sound device or autoplay refused: the controls are there to start it.
    });
  });
  dialog.addEventListener("close", () => player.pause?.());
  box.classList.remove("hidden");
  box.dataset.videoState = "available";
  return true;
}
