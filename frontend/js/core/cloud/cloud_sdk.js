// The cloud SDK and its set-up (the page's one app, Authentication and Firestore, in
// frontend/config.js), loaded on first use: a desktop-offline panel never loads them. The import map
// of each page still sends the vendor's addresses to the copies bundled into the program.

let loading = null;
let loaded = null;

export function loadCloudSdk() {
  loading ??= Promise.all([
    import("https://www.gstatic.com/firebasejs/10.13.2/firebase-auth.js"),
    import("https://www.gstatic.com/firebasejs/10.13.2/firebase-firestore.js"),
    import("https://www.gstatic.com/firebasejs/10.13.2/firebase-functions.js"),
    import("../../../config.js"),
  ]).then(
    ([auth, firestore, functions, config]) => (loaded = { auth, firestore, functions, config }),
    (error) => {
      loading = null;  // a later call tries again
      throw error;
    },
  );
  return loading;
}

// The SDK once loadCloudSdk has settled, else null: a cloud session exists only after it has.
export function loadedCloudSdk() {
  return loaded;
}

// Whether someone is signed in to the cloud once its sign-in has settled; false when the SDK
// cannot load (no network at its first use). Loads the SDK on first use only, so a
// desktop-offline panel that never asks never loads it.
export async function hasSignedInCloudUser() {
  try {
    const { config } = await loadCloudSdk();
    await config.ensureFirebaseAuth();
    return Boolean(config.firebaseAuth.currentUser);
  } catch {
    return false;
  }
}
