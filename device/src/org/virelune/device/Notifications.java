package org.virelune.device;

import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * Local notifications as the device keeps them: scheduled ones persist in
 * "device/notifications.txt" under the host's data directory, so a later run
 * still finds (and can cancel) what an earlier run scheduled, as on a phone.
 * Each is shown (logged) when the device's clock reaches it. A run that ends
 * stores what was left of each wait; the next run counts from its start.
 *
 * Two owners share the store: the companion library ("companion", ids given
 * by the caller) and the engine's notification plugin ("plugin", ids chosen
 * here, counting up across runs).
 */
public final class Notifications {
    private static final String FILE = "notifications.txt";
    private static final Object LOCK = new Object();
    private static final List<Entry> entries = new ArrayList<>();
    private static int nextPluginId = 1;
    private static long serial;

    private Notifications() {}

    private static final class Entry {
        String source;
        int id;
        double due;
        String title;
        String text;
        long serial;
    }

    static void load() {
        synchronized (LOCK) {
            entries.clear();
            nextPluginId = 1;
            for (String line : Device.readLines(FILE)) {
                String[] f = line.split("\t", -1);
                try {
                    if (f.length == 2 && f[0].equals("next")) {
                        nextPluginId = Math.max(nextPluginId, Integer.parseInt(f[1]));
                    } else if (f.length == 5) {
                        Entry e = new Entry();
                        e.source = f[0];
                        e.id = Integer.parseInt(f[1]);
                        e.due = Double.parseDouble(f[2]);
                        e.title = unescape(f[3]);
                        e.text = unescape(f[4]);
                        e.serial = ++serial;
                        entries.add(e);
                    }
                } catch (NumberFormatException ignored) {
                    // A damaged line is dropped; the rest of the store stands.
                }
            }
            for (Entry e : entries) arm(e);
        }
    }

    /**
     * Schedules a notification. The application has one set of ids, as
     * Android's notification manager does: one scheduled under an id already
     * in use (by either owner, this run or an earlier one) replaces it.
     */
    public static int schedule(String source, int id, double secondsAfter, String title, String text) {
        synchronized (LOCK) {
            Entry e = new Entry();
            e.source = source;
            e.id = id >= 0 ? id : nextPluginId++;
            e.due = Device.now() + Math.max(0, secondsAfter);
            e.title = title;
            e.text = text;
            e.serial = ++serial;
            Entry replaced = null;
            for (Entry old : entries)
                if (old.id == e.id) replaced = old;
            entries.removeIf(old -> old.id == e.id);
            entries.add(e);
            save();
            Device.log(String.format(Locale.ROOT, "notification scheduled: id %d, due at %.1f s, title %s, text %s%s",
                                     e.id, e.due, Device.quote(title), Device.quote(text),
                                     replaced == null ? ""
                                                      : String.format(Locale.ROOT, " (replaces the one due at %.1f s)",
                                                                      replaced.due)));
            arm(e);
            return e.id;
        }
    }

    public static void cancel(String source, int id) {
        synchronized (LOCK) {
            boolean any = entries.removeIf(e -> e.source.equals(source) && e.id == id);
            save();
            Device.log("notification cancelled: id " + id + (any ? "" : " (none scheduled)"));
        }
    }

    public static void cancelAll(String source) {
        synchronized (LOCK) {
            List<Entry> gone = new ArrayList<>();
            for (Entry e : entries) if (e.source.equals(source)) gone.add(e);
            entries.removeAll(gone);
            save();
            for (Entry e : gone) Device.log("notification cancelled: id " + e.id);
        }
    }

    /** The ids scheduled now, oldest first (tests and the host's checks). */
    public static int[] pending(String source) {
        synchronized (LOCK) {
            return entries.stream().filter(e -> e.source.equals(source)).mapToInt(e -> e.id).toArray();
        }
    }

    private static void arm(Entry e) {
        final long s = e.serial;
        Device.after(e.due - Device.now(), () -> show(s));
    }

    private static void show(long s) {
        synchronized (LOCK) {
            for (Entry e : entries) {
                if (e.serial != s) continue;
                entries.remove(e);
                save();
                String what = "id " + e.id + ", title " + Device.quote(e.title) + ", text " + Device.quote(e.text);
                if (permitted()) Device.log("notification shown: " + what);
                else Device.log("notification not shown, the permission is denied: " + what);
                return;
            }
        }
    }

    // Android 13 and newer show notifications only with the permission the
    // person granted (POST_NOTIFICATIONS); older versions need none.
    private static boolean permitted() {
        return android.os.Build.VERSION.SDK_INT < 33
            || !"denied".equals(Device.text(Device.top(), "notification_permission", "granted"));
    }

    private static void save() {
        List<String> lines = new ArrayList<>();
        lines.add("next\t" + nextPluginId);
        double now = Device.now();
        for (Entry e : entries)
            lines.add(e.source + "\t" + e.id + "\t" + Math.max(0, e.due - now) + "\t" + escape(e.title) + "\t"
                      + escape(e.text));
        Device.writeLines(FILE, lines);
    }

    private static String escape(String s) {
        if (s == null) return "\\0";
        // Lines are read back split at \r as at \n: both are escaped.
        return s.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r");
    }

    private static String unescape(String s) {
        if (s.equals("\\0")) return null;
        StringBuilder sb = new StringBuilder();
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            if (c == '\\' && i + 1 < s.length()) {
                char n = s.charAt(++i);
                sb.append(n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n);
            } else {
                sb.append(c);
            }
        }
        return sb.toString();
    }
}
