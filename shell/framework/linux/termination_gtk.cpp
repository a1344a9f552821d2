/*
 * Turns the first SIGTERM, SIGINT or SIGHUP into a normal end of the GTK loop and keeps its number
 * for the exit code.
 */
#include "termination_gtk.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>

namespace fw {

namespace {

int g_received = 0;  // main thread only: GLib runs the handler from the loop

gboolean on_termination(gpointer signal_number) {
    if (g_received == 0) {
        g_received = GPOINTER_TO_INT(signal_number);
        ::alarm(10);
        gtk_main_quit();
    }
    // The source stays installed, so a repeated signal is ignored without restarting the alarm.
    return G_SOURCE_CONTINUE;
}

}  // namespace

void end_loop_on_termination_signals() {
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(signal_number, &on_termination, GINT_TO_POINTER(signal_number));
    }
}

// SIGTERM, 15, gives 143.
int exit_code_after_loop() { return g_received == 0 ? 0 : 128 + g_received; }

}  // namespace fw
