#pragma once

// A sale ticket as the checkout sends it, with the untidy spacing real pages produce.

namespace kestrova::printer::test {

inline constexpr const char* kSampleTicketJson = R"({
  "ticketId": "V-0001",
  "printerName": "  Caja 1  ",
  "paperWidthMm": 58,
  "fileNameCategory": " CAJA ",
  "documentTitle": "",
  "businessName": "Almacen Peña",
  "title": "  Ticket de venta ",
  "issuedAtIso": "2026-03-05T23:07:09Z",
  "headerLines": ["Cliente: mostrador", " ", "Mesa 4"],
  "items": [
    {"name": "Agua", "quantity": 2, "unitPrice": 1500, "subtotal": 3000},
    {"name": "Queso cremoso", "quantity": 1.5, "quantityLabel": "1,5 kg", "unitPrice": 1000,
     "subtotal": 1500}
  ],
  "totals": [{"label": "Total", "amount": 4500}],
  "paymentLines": ["Efectivo: $5000.00"],
  "footerLines": ["Gracias por su compra"]
})";

}  // namespace kestrova::printer::test
