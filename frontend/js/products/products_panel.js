// Registers with the panel the product service's operations the start-up and screens call.

import { registerPanelScreens } from "../panel/panel_screens.js";
import { isModernProductSyncClient, listProductsForCurrentKiosco } from "./products.js";

registerPanelScreens({
  // Always a list: a failed read is logged and reads as an empty catalogue, never as "no screen".
  listProductsForCurrentKiosco: async () => {
    try {
      return await listProductsForCurrentKiosco();
    } catch (error) {
      console.warn("No se pudo leer el catalogo local de productos:", error?.message ?? error);
      return [];
    }
  },
  isModernProductSyncClient: (session) => isModernProductSyncClient(session ?? undefined),
});
