/* The benchmarks' eye and hand on the X server: keys sent through XTest, as a keyboard or a
 * code reader sends them, and the time the screen's pixels change, read back from the server.
 * What the person at the counter sees, unlike any mark the page can set for itself.
 *
 *   kestrova-x-probe          (DISPLAY set; one command per line on standard input)
 *
 * Commands (rectangles in screen pixels; times in the answers are epoch milliseconds):
 *   keys GAP_US TEXT...       types TEXT key by key (a word naming a key, "Return" or
 *                             "BackSpace", is that key; the words run together), GAP_US
 * microseconds apart; answers "sent <epoch of the last key>" keywatch N X Y W H [X Y W H ...]
 * GAP_US TIMEOUT_MS TEXT... reads the N rectangles (at most 4), types TEXT as above, then reads
 * them again until each differs; answers "changed <epoch of the last key> <epoch of each
 * rectangle's change>", or "unchanged" and 0 for a rectangle that did not change within TIMEOUT_MS
 * settle X Y W H STABLE_MS TIMEOUT_MS reads the rectangle until it has not changed for STABLE_MS
 * and differs from what it showed first; answers "settled <epoch of the first change> <epoch of the
 * last change> <changes>" or "unsettled <changes>"
 *   keydamage GAP_US QUIET_MS TIMEOUT_MS X Y W H TEXT...
 *                             waits until the screen has not been drawn on for QUIET_MS, types TEXT
 * as above and gathers what the programs draw inside the rectangle (the X server's damage) until
 * the screen has been still for QUIET_MS again or TIMEOUT_MS passed; answers "damage <rectangles>
 * <x> <y> <width> <height>" with the box that holds every part drawn inside the rectangle (all 0
 * when nothing was).
 * Each answer is one line on standard output. */

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static Display* display;

static double epoch_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (double)now.tv_sec * 1000.0 + (double)now.tv_nsec / 1e6;
}

static void pause_us(long us) {
    struct timespec span = {us / 1000000, (us % 1000000) * 1000};
    nanosleep(&span, NULL);
}

typedef struct {
    int x, y, w, h;
} Rect;

/* The rectangle's pixels, or NULL when it is off the screen. */
static XImage* grab(Rect r) {
    return XGetImage(display, DefaultRootWindow(display), r.x, r.y, (unsigned)r.w, (unsigned)r.h,
                     AllPlanes, ZPixmap);
}

static int same_pixels(XImage* a, XImage* b) {
    if (a == NULL || b == NULL) return a == b;
    size_t size = (size_t)a->bytes_per_line * (size_t)a->height;
    return memcmp(a->data, b->data, size) == 0;
}

static void press(KeySym sym) {
    KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0) return;
    int shifted = XkbKeycodeToKeysym(display, code, 0, 0) != sym;
    if (shifted) XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Shift_L), True, 0);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    if (shifted) XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Shift_L), False, 0);
    XSync(display, False);
}

/* A printable Latin-1 character's keysym is its own code. */
static KeySym symbol_of(char c) { return (KeySym)(unsigned char)c; }

/* Types each word's characters one key at a time, the words run together; a word that names a
 * key of its own ("Return", "BackSpace") is that one key. Answers when the last key was sent. */
static double type_words(int count, char** words, long gap_us) {
    double last = epoch_ms();
    int first = 1;
    for (int i = 0; i < count; i++) {
        KeySym named = strlen(words[i]) > 1 ? XStringToKeysym(words[i]) : NoSymbol;
        for (const char* c = words[i]; *c; c++) {
            if (!first) pause_us(gap_us);
            first = 0;
            last = epoch_ms();
            press(named != NoSymbol ? named : symbol_of(*c));
            if (named != NoSymbol) break;
        }
    }
    return last;
}

static int split(char* line, char** words, int most) {
    int count = 0;
    for (char* word = strtok(line, " \n"); word != NULL && count < most;
         word = strtok(NULL, " \n")) {
        words[count++] = word;
    }
    return count;
}

enum { MOST_RECTS = 4 };

/* Each rectangle's first change after the keys, watched together. */
static void keywatch(int rects, const Rect* r, long gap_us, double timeout_ms, int count,
                     char** words) {
    XImage* before[MOST_RECTS];
    double changed[MOST_RECTS] = {0};
    for (int i = 0; i < rects; i++) before[i] = grab(r[i]);
    double sent = type_words(count, words, gap_us);
    int pending = rects;
    while (pending > 0) {
        double at = epoch_ms();
        for (int i = 0; i < rects; i++) {
            if (changed[i] > 0) continue;
            XImage* now = grab(r[i]);
            if (!same_pixels(before[i], now)) {
                changed[i] = epoch_ms();
                pending--;
            }
            if (now != NULL) XDestroyImage(now);
        }
        if (at - sent > timeout_ms) break;
        pause_us(250);
    }
    printf("%s %.3f", pending == 0 ? "changed" : "unchanged", sent);
    for (int i = 0; i < rects; i++) printf(" %.3f", changed[i]);
    printf("\n");
    for (int i = 0; i < rects; i++)
        if (before[i] != NULL) XDestroyImage(before[i]);
}

static void settle(Rect r, double stable_ms, double timeout_ms) {
    double started = epoch_ms();
    XImage* first = grab(r);
    XImage* last = grab(r);
    double first_change = 0;
    double last_change = 0;
    int changes = 0;
    for (;;) {
        pause_us(500);
        XImage* now = grab(r);
        double at = epoch_ms();
        if (!same_pixels(last, now)) {
            if (changes == 0) first_change = at;
            last_change = at;
            changes++;
            if (last != NULL) XDestroyImage(last);
            last = now;
        } else if (now != NULL) {
            XDestroyImage(now);
        }
        if (changes > 0 && at - last_change >= stable_ms && !same_pixels(first, last)) {
            printf("settled %.3f %.3f %d\n", first_change, last_change, changes);
            break;
        }
        if (at - started > timeout_ms) {
            printf("unsettled %d\n", changes);
            break;
        }
    }
    if (first != NULL) XDestroyImage(first);
    if (last != NULL) XDestroyImage(last);
}

static int damage_event_base = -1;

/* Damage notices until none came for quiet_ms (or until_ms, an epoch, passed); the part of each
 * notice's rectangle inside *within is added to *box. Returns how many reached within. */
static int gather_damage(double quiet_ms, double until_ms, const Rect* within, Rect* box) {
    int count = 0;
    double last = epoch_ms();
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != damage_event_base + XDamageNotify) continue;
            last = epoch_ms();
            if (box == NULL) continue;
            const XDamageNotifyEvent* notice = (const XDamageNotifyEvent*)&event;
            int left = notice->area.x > within->x ? notice->area.x : within->x;
            int top = notice->area.y > within->y ? notice->area.y : within->y;
            int right = notice->area.x + notice->area.width < within->x + within->w
                            ? notice->area.x + notice->area.width
                            : within->x + within->w;
            int bottom = notice->area.y + notice->area.height < within->y + within->h
                             ? notice->area.y + notice->area.height
                             : within->y + within->h;
            if (right <= left || bottom <= top) continue;
            if (box->w > 0) {
                if (box->x < left) left = box->x;
                if (box->y < top) top = box->y;
                if (box->x + box->w > right) right = box->x + box->w;
                if (box->y + box->h > bottom) bottom = box->y + box->h;
            }
            *box = (Rect){left, top, right - left, bottom - top};
            count++;
        }
        double now = epoch_ms();
        if (now - last >= quiet_ms || now > until_ms) return count;
        pause_us(500);
    }
}

/* What a key makes the programs draw: the box around every rectangle drawn after the keys. */
static void keydamage(long gap_us, double quiet_ms, double timeout_ms, Rect within, int count,
                      char** words) {
    if (damage_event_base < 0) {
        printf("error the X server has no DAMAGE\n");
        return;
    }
    Damage damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportRawRectangles);
    XSync(display, False);
    gather_damage(quiet_ms, epoch_ms() + timeout_ms, &within, NULL);
    double sent = type_words(count, words, gap_us);
    Rect box = {0, 0, 0, 0};
    int rects = gather_damage(quiet_ms, sent + timeout_ms, &within, &box);
    printf("damage %d %d %d %d %d\n", rects, box.x, box.y, box.w, box.h);
    XDamageDestroy(display, damage);
    XSync(display, False);
}

int main(void) {
    display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "no X display\n");
        return 2;
    }
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        fprintf(stderr, "the X server has no XTest\n");
        return 2;
    }
    int damage_error_base;
    if (!XDamageQueryExtension(display, &damage_event_base, &damage_error_base)) {
        damage_event_base = -1;
    }
    char line[4096];
    while (fgets(line, sizeof line, stdin) != NULL) {
        char* words[512];
        int count = split(line, words, 512);
        if (count == 0) continue;
        if (strcmp(words[0], "keys") == 0 && count >= 3) {
            double sent = type_words(count - 2, words + 2, atol(words[1]));
            printf("sent %.3f\n", sent);
        } else if (strcmp(words[0], "keywatch") == 0 && count >= 2) {
            int rects = atoi(words[1]);
            if (rects < 1 || rects > MOST_RECTS || count < 2 + rects * 4 + 3) {
                printf("error keywatch needs 1 to %d rectangles, a gap, a timeout and keys\n",
                       MOST_RECTS);
            } else {
                Rect r[MOST_RECTS];
                for (int i = 0; i < rects; i++) {
                    char** at = words + 2 + i * 4;
                    r[i] = (Rect){atoi(at[0]), atoi(at[1]), atoi(at[2]), atoi(at[3])};
                }
                char** rest = words + 2 + rects * 4;
                keywatch(rects, r, atol(rest[0]), atof(rest[1]), count - 2 - rects * 4 - 2,
                         rest + 2);
            }
        } else if (strcmp(words[0], "keydamage") == 0 && count >= 9) {
            Rect within = {atoi(words[4]), atoi(words[5]), atoi(words[6]), atoi(words[7])};
            keydamage(atol(words[1]), atof(words[2]), atof(words[3]), within, count - 8, words + 8);
        } else if (strcmp(words[0], "settle") == 0 && count == 7) {
            Rect r = {atoi(words[1]), atoi(words[2]), atoi(words[3]), atoi(words[4])};
            settle(r, atof(words[5]), atof(words[6]));
        } else {
            printf("error unknown command %s\n", words[0]);
        }
        fflush(stdout);
    }
    XCloseDisplay(display);
    return 0;
}
