// Accordion of the frequently asked questions: at most one answer is open at a time.
(() => {
  const questions = Array.from(document.querySelectorAll(".faq-question"));

  function setOpen(question, open) {
    question.setAttribute("aria-expanded", open ? "true" : "false");
    const answer = document.getElementById(question.getAttribute("aria-controls"));
    if (answer) answer.hidden = !open;
    const badge = question.querySelector(".faq-badge");
    if (badge) badge.textContent = open ? "-" : "+";
  }

  for (const question of questions) {
    setOpen(question, false);
    question.addEventListener("click", () => {
      const wasOpen = question.getAttribute("aria-expanded") === "true";
      for (const other of questions) setOpen(other, false);
      if (!wasOpen) setOpen(question, true);
    });
  }
})();
