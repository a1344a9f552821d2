// The active credit customers the client table last read go to the sale checkout's client
// choice. The checkout registers its receiver here when it loads; the client table does not
// import the checkout, so the credit screens need nothing of the selling ones to load.

let checkoutFiadoClientsReceiver = null;

/** The checkout's receiver of the active clients; registering anything but a function removes it. */
export function registerCheckoutFiadoClientsReceiver(receive) {
  checkoutFiadoClientsReceiver = typeof receive === "function" ? receive : null;
}

export function handCheckoutFiadoClients(clients) {
  checkoutFiadoClientsReceiver?.(clients);
}
