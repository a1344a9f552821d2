// The support chat in real Chromium against the FAKE support-chat service: a cloud owner opens
// the chat and writes; a second page plays the support side, reads the owner's message and
// answers through the fake back end with addresses of several schemes; the panel shows the
// answer as text with only the https address as a link that opens apart from the panel.
// Screenshot under build/test-artifacts/support-chat/.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { startBrowserHarness } from "../harness.mjs";
import { artifactsDir } from "./support/artifacts.mjs";
import { fakeCloudSessionScript } from "./support/fake_cloud_session.mjs";
import { CLOUD_OWNER_SCENARIO, signInCloudOwner } from "./support/panel_walk.mjs";

const SCENARIO = {
  ...CLOUD_OWNER_SCENARIO,
  shareWrites: true,
  supportChat: true,
};

const ANSWER = 'Hola Lucia <img src=x onerror="window.__hit=1">: segui https://kestrova.app/ayuda/impresora. Tambien javascript:window.__hit=2 o mailto:soporte@kestrova.app';

let harness;
before(async () => {
  harness = await startBrowserHarness({ fakeCloud: true });
  await harness.context.addInitScript(fakeCloudSessionScript());
});
after(() => harness?.close());

test("the chat sends the owner's message and receives the support side's answer with its link", { timeout: 120000 }, async () => {
  const page = await harness.openPage("/index.html");
  page.on("dialog", (dialog) => dialog.dismiss());
  await signInCloudOwner(page, SCENARIO, { fresh: true });

  await page.waitForFunction(() => !document.getElementById("support-chat-widget").classList.contains("hidden"));
  await page.click("#support-chat-toggle");
  await page.waitForFunction(() => document.getElementById("support-chat-messages").textContent.includes("Todavia no hay mensajes"));
  await page.fill("#support-chat-input", "No me imprime el ticket");
  await page.press("#support-chat-input", "Enter");
  await page.waitForFunction(() => document.querySelector(".support-chat-message--client .support-chat-delivery")?.textContent.includes("Enviado"));
  assert.equal(await page.inputValue("#support-chat-input"), "");

  // The support side: another page of the same browser sharing the fake's documents.
  const support = await harness.openPage("/__test__/blank.html");
  await support.evaluate(() => import("/vendor/firebase/backend.js"));
  await support.waitForFunction(() => Boolean(window.__KESTROVA_FAKE_SUPPORT_CHAT__));
  const seen = await support.evaluate(() => window.__KESTROVA_FAKE_SUPPORT_CHAT__.messages("t1").map((message) => [message.senderType, message.text]));
  assert.deepEqual(seen, [["client", "No me imprime el ticket"]]);
  await support.evaluate((text) => {
    window.__KESTROVA_FAKE_SUPPORT_CHAT__.adviserRead("t1");
    window.__KESTROVA_FAKE_SUPPORT_CHAT__.adviserSend("t1", text);
  }, ANSWER);

  // The open chat polls every few seconds; focus asks at once.
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.waitForFunction(() => document.querySelector(".support-chat-message--adviser"), null, { timeout: 30000 });
  await page.waitForFunction(() => document.querySelector(".support-chat-message--client .support-chat-delivery")?.textContent.includes("Leido"), null, { timeout: 30000 });
  const shown = await page.$eval(".support-chat-message--adviser", (entry) => ({
    author: entry.querySelector("strong").textContent,
    text: entry.querySelector(".support-chat-message-text").textContent,
    images: entry.querySelectorAll("img").length,
    links: [...entry.querySelectorAll("a")].map((a) => ({ href: a.getAttribute("href"), text: a.textContent, target: a.target, rel: a.rel })),
  }));
  assert.deepEqual(shown, {
    author: "Asesor",
    text: ANSWER,
    images: 0,
    links: [{ href: "https://kestrova.app/ayuda/impresora", text: "https://kestrova.app/ayuda/impresora", target: "_blank", rel: "noopener noreferrer" }],
  });
  assert.equal(await page.evaluate(() => window.__hit ?? null), null);
  await page.screenshot({ path: path.join(artifactsDir("support-chat"), "chat-answer.png") });

  // The link opens apart from the panel (the shell hands such links to the system's browser).
  await harness.context.route("https://kestrova.app/**", (route) => route.fulfill({ status: 200, contentType: "text/html", body: "<p>ayuda</p>" }));
  const [opened] = await Promise.all([harness.context.waitForEvent("page"), page.click(".support-chat-message--adviser a")]);
  await opened.waitForLoadState();
  assert.equal(opened.url(), "https://kestrova.app/ayuda/impresora");
  assert.equal(await opened.evaluate(() => window.opener), null);
  assert.match(page.url(), /panel\.html/);
  await opened.close();
  await support.close();
});
