// Who may do what in the open panel, and the camera's rule for a label held in front of it.

import { test } from "node:test";
import assert from "node:assert/strict";
import {
  canCurrentUserCreateProducts,
  canCurrentUserEditProducts,
  canCurrentUserSeeStock,
  isEmployerRole,
} from "../../../frontend/js/panel/panel_access.js";
import { panelState } from "../../../frontend/js/panel/panel_state.js";
import { acceptCameraCode } from "../../../frontend/js/scanning/scanner.js";

test("roles and permissions read both forms and count only exact true", () => {
  assert.equal(isEmployerRole(" Empleador "), true);
  assert.equal(isEmployerRole("dueno"), false);
  assert.equal(isEmployerRole(undefined), false);

  const cases = [
    [null, [false, false, false]],
    [{ role: "empleador" }, [true, true, true]],
    [{ tipo: "EMPLEADOR" }, [true, true, true]],
    [{ role: "empleado", canCreateProducts: true, puedeEditarProductos: true }, [true, true, false]],
    [{ role: "empleado", canCreateProducts: "true", puedeVerStock: true }, [false, false, true]],
    [{ role: "empleado", canViewStock: true }, [false, false, true]],
  ];
  for (const [user, expected] of cases) {
    panelState.currentUser = user;
    assert.deepEqual(
      [canCurrentUserCreateProducts(), canCurrentUserEditProducts(), canCurrentUserSeeStock()],
      expected,
      JSON.stringify(user),
    );
  }
  panelState.currentUser = null;
});

test("the camera reports a held code about every 1.2 s and a new code at once", () => {
  const start = 1_000_000;
  assert.equal(acceptCameraCode(" 779123 ", start), "779123");
  assert.equal(acceptCameraCode("779123", start + 100), null);
  assert.equal(acceptCameraCode("779123", start + 1100), null);
  assert.equal(acceptCameraCode("   ", start + 1150), null);
  assert.equal(acceptCameraCode("779999", start + 1160), "779999");
  assert.equal(acceptCameraCode("779123", start + 1170), "779123");
  assert.equal(acceptCameraCode("779123", start + 2369), null);
  assert.equal(acceptCameraCode("779123", start + 2370), "779123");
});
