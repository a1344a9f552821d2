/*
 * Runs posted work once each on the GLib main loop, from a heap copy the source owns.
 */
#include "glib_main_thread.hpp"

#include <glib.h>

namespace fw {

void GlibMainThread::post(std::function<void()> work) {
    auto* boxed = new std::function<void()>(std::move(work));
    // Default priority puts work ahead of GTK's redraws; the destroy callback frees it even if the
    // source is removed unrun.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace fw
