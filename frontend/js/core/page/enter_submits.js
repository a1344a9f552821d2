// Enter in a dialog's last field does what the dialog's main button does, so a cashier never
// has to reach for the mouse to finish. The button decides: while it is disabled (an amount that
// does not read yet, a sale being written) Enter does nothing. A held key's repeats, a key
// finishing a text composition and Enter with a modifier are left alone, so one press is one
// submission.

export function submitsOnEnter(fieldId, buttonId, doc = globalThis.document) {
  doc?.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.target?.id !== fieldId) return;
    if (event.isComposing || event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return;
    event.preventDefault();
    if (event.repeat) return;
    const button = doc.getElementById(buttonId);
    if (button && !button.disabled && !button.hidden && !button.closest(".hidden")) {
      button.click();
    }
  });
}
