package org.virelune.device;

import android.app.Activity;
import android.os.Build;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.Iterator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import org.virelune.engine.GamePlayer;

/**
 * The simulated device: what the profile says it is and answers, its clock
 * (the host's game time, given each frame, so fixed-delta runs stay
 * deterministic), the work due at a time (dialog answers, a push token that
 * arrives later, notifications), and the "device: " lines a person would see.
 *
 * The host calls {@link #configure} when a run starts and {@link #advanceTo}
 * once per frame on its game thread; advanceTo returns once what fell due has
 * run on the device's own threads, so its effects reach the game in a fixed
 * frame.
 */
public final class Device {
    private static final Object LOCK = new Object();
    private static Map<String, Object> profile = new HashMap<>();
    private static LogSink sink;
    private static String dataDir = "";
    private static double now;
    private static final List<Timed> timed = new ArrayList<>();
    private static final List<Thread> deviceThreads = new ArrayList<>();
    private static final Map<String, String> throwsMap = new HashMap<>();

    private Device() {}

    /** Work due at a device time. */
    private static final class Timed {
        final double due;
        final Runnable work;
        Timed(double due, Runnable work) { this.due = due; this.work = work; }
    }

    /** Starts a new run of the device from a profile (JSON) and the host's data directory. */
    public static void configure(String profileJson, String dataDirectory, LogSink logSink) {
        Object parsed = Json.parse(profileJson == null || profileJson.isEmpty() ? "{}" : profileJson);
        @SuppressWarnings("unchecked")
        Map<String, Object> p = parsed instanceof Map ? (Map<String, Object>) parsed : new HashMap<>();
        synchronized (LOCK) {
            profile = p;
            sink = logSink;
            dataDir = dataDirectory == null ? "" : dataDirectory;
            now = 0;
            timed.clear();
            throwsMap.clear();
            Object t = p.get("throws");
            if (t instanceof Map) for (Map.Entry<?, ?> e : ((Map<?, ?>) t).entrySet())
                throwsMap.put(String.valueOf(e.getKey()), String.valueOf(e.getValue()));
        }
        Build.VERSION.SDK_INT = (int) integer(p, "sdk_int", 33);
        Map<String, Object> locale = section("locale");
        Locale.setDefault(new Locale(text(locale, "language", "en"), text(locale, "country", "US")));
        Notifications.load();
        com.quellor.FcmHelper.reset();
        GamePlayer.currentActivity = new org.virelune.engine.GameActivity();
        for (Runnable r : RESET_HOOKS) r.run();
    }

    // The classes the first calls of a run reach, in the order they do.
    private static final String[] WARM_CLASSES = {
        "org.virelune.device.Json", "org.virelune.device.Notifications", "org.virelune.device.UiThread",
        "org.virelune.device.Texts", "org.virelune.engine.GamePlayer", "org.virelune.engine.GameActivity",
        "android.app.Activity", "android.content.pm.PackageManager", "android.content.pm.PackageInfo",
        "android.app.AlertDialog", "android.app.AlertDialog$Builder", "android.content.DialogInterface$OnClickListener",
        "com.quellor.FcmHelper",
    };

    /**
     * Walks, once, the paths the first calls of a run take (class set-up, the
     * reflection the host's calls by name use, formatting, lambdas, proxies,
     * files, the JSON reader) without touching the device's state, so that a
     * VM started ahead of its first use has them ready. Nothing is logged and
     * nothing stays behind; what fails here only costs the time it would save.
     * The host calls it before {@link #configure}, never during a run.
     */
    public static void warmUp(String dataDirectory) {
        ClassLoader loader = Device.class.getClassLoader();
        List<Class<?>> interfaces = new ArrayList<>();
        for (String name : WARM_CLASSES) {
            try {
                Class<?> c = Class.forName(name, true, loader);
                c.getMethods();
                c.getConstructors();
                if (c.isInterface()) interfaces.add(c);
            } catch (ReflectiveOperationException | LinkageError ignored) {
                // A class this build lacks is simply not warmed.
            }
        }
        for (Class<?> c : interfaces)
            java.lang.reflect.Proxy.newProxyInstance(loader, new Class<?>[] {c}, (proxy, method, args) -> null);
        Json.parse("{\"a\": [1, 2.5, \"b\", null, true, {\"c\": false}]}");
        String.format(Locale.ROOT, "%d %.1f %s", 1, 2.5, quote("x"));
        new Locale("en", "US").getCountry();
        List<Runnable> work = new ArrayList<>();
        work.add(() -> {});
        work.sort((a, b) -> 0);
        work.removeIf(r -> r == null);
        new java.util.concurrent.LinkedBlockingQueue<Runnable>().offer(work.get(0));
        new java.util.concurrent.CountDownLatch(0).countDown();
        // The store's way of writing (a temporary file and a rename), in the
        // device's folder of the run's data directory, and gone again at once.
        if (dataDirectory == null || dataDirectory.isEmpty()) return;
        Path dir = Paths.get(dataDirectory, "device");
        try {
            boolean made = !Files.isDirectory(dir);
            Files.createDirectories(dir);
            Path tmp = dir.resolve("warm-up.tmp");
            Path to = dir.resolve("warm-up");
            Files.write(tmp, Collections.singletonList("warm\t1"), StandardCharsets.UTF_8);
            Files.move(tmp, to, java.nio.file.StandardCopyOption.REPLACE_EXISTING,
                       java.nio.file.StandardCopyOption.ATOMIC_MOVE);
            Files.readAllLines(to, StandardCharsets.UTF_8);
            Files.deleteIfExists(to);
            if (made) Files.deleteIfExists(dir);
        } catch (IOException | RuntimeException ignored) {
            // A data directory that cannot be written goes without.
        }
    }

    /** Other parts of the device that keep state per run register here. */
    private static final List<Runnable> RESET_HOOKS = Collections.synchronizedList(new ArrayList<>());
    public static void onConfigure(Runnable hook) { RESET_HOOKS.add(hook); }

    /** The device's clock follows the game: runs what fell due and waits for it. */
    public static void advanceTo(double seconds) {
        // Called every frame, and most frames nothing is due: those allocate
        // nothing.
        List<Runnable> due = null;
        synchronized (LOCK) {
            if (seconds > now) now = seconds;
            if (!timed.isEmpty()) {
                timed.sort((a, b) -> Double.compare(a.due, b.due));
                for (Iterator<Timed> it = timed.iterator(); it.hasNext();) {
                    Timed t = it.next();
                    if (t.due > now) break;
                    if (due == null) due = new ArrayList<>();
                    due.add(t.work);
                    it.remove();
                }
            }
        }
        // Each piece of due work has its effects (device threads, UI work)
        // finish before the next one runs, so results that fall due in one
        // frame reach the game in the order they were started, every run.
        if (due != null) for (Runnable r : due) {
            r.run();
            settle();
        }
        else settle();
    }

    /**
     * Waits for the device threads started so far and the UI thread's queue,
     * and again for what those started in turn (a bounded number of rounds:
     * work that keeps starting more is left to the next frame).
     */
    public static void settle() {
        for (int round = 0; round < 16; round++) {
            List<Thread> threads;
            synchronized (LOCK) {
                threads = deviceThreads.isEmpty() ? Collections.<Thread>emptyList() : new ArrayList<>(deviceThreads);
                deviceThreads.clear();
            }
            // Most frames: nothing ran, so nothing can have started more.
            if (threads.isEmpty() && UiThread.idle()) return;
            for (Thread t : threads) {
                try {
                    t.join(5000);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
            UiThread.drain();
            synchronized (LOCK) {
                if (deviceThreads.isEmpty()) return;
            }
        }
    }

    public static double now() {
        synchronized (LOCK) {
            return now;
        }
    }

    /** Runs work once the device's clock reaches now + delay (on the caller of advanceTo). */
    public static void after(double delay, Runnable work) {
        synchronized (LOCK) {
            timed.add(new Timed(now + Math.max(0, delay), work));
        }
    }

    /** Runs work on a new device thread of its own. */
    public static void onDeviceThread(String name, Runnable work) {
        Thread t = new Thread(() -> guarded(work), name);
        t.setDaemon(true);
        synchronized (LOCK) {
            deviceThreads.add(t);
        }
        t.start();
    }

    /** Runs work on a device thread; what it throws is told, as the phone's log would. */
    public static void guarded(Runnable work) {
        try {
            work.run();
        } catch (Throwable e) {
            log("uncaught exception on thread " + Thread.currentThread().getName() + ": " + e);
        }
    }

    public static void log(String text) {
        LogSink s;
        synchronized (LOCK) {
            s = sink;
        }
        if (s != null) s.line("device: " + text);
    }

    public static String dataDir() {
        synchronized (LOCK) {
            return dataDir;
        }
    }

    public static Activity activity() { return GamePlayer.currentActivity; }

    // ---- the profile ------------------------------------------------------

    public static boolean has(String key) {
        synchronized (LOCK) {
            return profile.containsKey(key);
        }
    }

    public static Object get(String key) {
        synchronized (LOCK) {
            return profile.get(key);
        }
    }

    @SuppressWarnings("unchecked")
    public static Map<String, Object> section(String key) {
        Object v = get(key);
        return v instanceof Map ? (Map<String, Object>) v : new LinkedHashMap<>();
    }

    /** A section nested in another (empty when absent). */
    @SuppressWarnings("unchecked")
    public static Map<String, Object> sectionOf(Map<String, Object> m, String key) {
        Object v = m.get(key);
        return v instanceof Map ? (Map<String, Object>) v : new LinkedHashMap<>();
    }

    public static String text(Map<String, Object> m, String key, String fallback) {
        if (!m.containsKey(key)) return fallback;
        Object v = m.get(key);
        return v == null ? null : String.valueOf(v);
    }

    public static long integer(Map<String, Object> m, String key, long fallback) {
        Object v = m.get(key);
        return v instanceof Number ? ((Number) v).longValue() : fallback;
    }

    public static double number(Map<String, Object> m, String key, double fallback) {
        Object v = m.get(key);
        return v instanceof Number ? ((Number) v).doubleValue() : fallback;
    }

    /** The profile's top level as a map (for sections that are plain values). */
    public static Map<String, Object> top() {
        synchronized (LOCK) {
            return profile;
        }
    }

    // ---- faults asked for by the profile -------------------------------

    /**
     * Throws the exception the profile's "throws" names for "class.method"
     * (the class's full name, '$' for nested classes), if any.
     */
    public static void fault(Class<?> cls, String method) {
        String name;
        synchronized (LOCK) {
            name = throwsMap.get(cls.getName() + "." + method);
        }
        if (name == null) return;
        Throwable t;
        try {
            t = (Throwable) Class.forName(name).getConstructor(String.class)
                    .newInstance("simulated by the device profile (" + cls.getName() + "." + method + ")");
        } catch (ReflectiveOperationException | ClassCastException e) {
            t = new RuntimeException("simulated by the device profile (" + cls.getName() + "." + method + ")");
        }
        Device.<RuntimeException>sneaky(t);
    }

    /**
     * What is wrong with a "throws" key ("class.method", '$' for nested
     * classes, "<init>" for a constructor), or null when the device (or the
     * JDK, for the JDK classes the platform calls) has that class and
     * method. The answer names the nearest class or method there is.
     */
    public static String faultProblem(String key) {
        int dot = key.lastIndexOf('.');
        if (dot <= 0 || dot == key.length() - 1) return "expected \"class.method\"";
        String className = key.substring(0, dot);
        String method = key.substring(dot + 1);
        Class<?> cls;
        try {
            cls = Class.forName(className, false, Device.class.getClassLoader());
        } catch (ClassNotFoundException | LinkageError e) {
            return "the device has no class " + className + "; the nearest is " + nearest(className, classNames());
        }
        List<String> methods = new ArrayList<>();
        for (java.lang.reflect.Method m : cls.getMethods()) methods.add(m.getName());
        for (java.lang.reflect.Method m : cls.getDeclaredMethods()) methods.add(m.getName());
        if (cls.getDeclaredConstructors().length > 0) methods.add("<init>");
        if (methods.contains(method)) return null;
        return className + " has no method " + method + "; the nearest is " + nearest(method, methods);
    }

    /** The classes the device simulates, and the JDK's the platform calls. */
    private static List<String> classNames() {
        List<String> names = new ArrayList<>(Arrays.asList("java.util.Locale", "java.io.File", "java.lang.String"));
        try {
            java.net.URL where = Device.class.getProtectionDomain().getCodeSource().getLocation();
            try (java.util.jar.JarFile jar = new java.util.jar.JarFile(new java.io.File(where.toURI()))) {
                for (java.util.Enumeration<java.util.jar.JarEntry> it = jar.entries(); it.hasMoreElements();) {
                    String n = it.nextElement().getName();
                    if (n.endsWith(".class")) names.add(n.substring(0, n.length() - 6).replace('/', '.'));
                }
            }
        } catch (Exception | LinkageError ignored) {
            // Without the jar's list, the nearest is sought among the JDK's.
        }
        return names;
    }

    private static String nearest(String wanted, List<String> names) {
        String best = null;
        int bestDistance = Integer.MAX_VALUE;
        for (String n : names) {
            int d = distance(wanted, n);
            if (d < bestDistance) {
                bestDistance = d;
                best = n;
            }
        }
        return quote(best);
    }

    // Edit distance (insertions, deletions, substitutions).
    private static int distance(String a, String b) {
        int[] row = new int[b.length() + 1];
        for (int j = 0; j <= b.length(); j++) row[j] = j;
        for (int i = 1; i <= a.length(); i++) {
            int diagonal = row[0];
            row[0] = i;
            for (int j = 1; j <= b.length(); j++) {
                int above = row[j];
                row[j] = Math.min(Math.min(row[j] + 1, row[j - 1] + 1),
                                  diagonal + (a.charAt(i - 1) == b.charAt(j - 1) ? 0 : 1));
                diagonal = above;
            }
        }
        return row[b.length()];
    }

    /**
     * The profile's faults as key, exception class pairs, for the host to
     * inject where its interop calls a method: the JDK's classes cannot
     * fault themselves, and a device method with no fault of its own (a
     * getter) then fails too where the platform calls it. An exception class
     * the device lacks becomes RuntimeException, as in {@link #fault}.
     */
    public static String[] interopFaults() {
        List<String> out = new ArrayList<>();
        synchronized (LOCK) {
            for (Map.Entry<String, String> e : throwsMap.entrySet()) {
                String exception = e.getValue();
                try {
                    if (!Throwable.class.isAssignableFrom(
                            Class.forName(exception, false, Device.class.getClassLoader())))
                        exception = "java.lang.RuntimeException";
                } catch (ClassNotFoundException | LinkageError notFound) {
                    exception = "java.lang.RuntimeException";
                }
                out.add(e.getKey());
                out.add(exception);
            }
        }
        return out.toArray(new String[0]);
    }

    // Throws any Throwable from a method that does not declare it, as the
    // real framework may throw checked exceptions through JNI.
    @SuppressWarnings("unchecked")
    private static <T extends Throwable> void sneaky(Throwable t) throws T {
        throw (T) t;
    }

    // ---- files under the host's data directory ---------------------------

    public static Path file(String name) { return Paths.get(dataDir(), "device", name); }

    public static List<String> readLines(String name) {
        try {
            Path p = file(name);
            if (!Files.exists(p)) return new ArrayList<>();
            return Files.readAllLines(p, StandardCharsets.UTF_8);
        } catch (IOException e) {
            log("cannot read " + file(name) + ": " + e.getMessage());
            return new ArrayList<>();
        }
    }

    /** Writes the file whole, by a temporary file and a rename, so a crash never leaves half of it. */
    public static void writeLines(String name, List<String> lines) {
        try {
            Path p = file(name);
            Files.createDirectories(p.getParent());
            Path tmp = p.resolveSibling(name + ".tmp");
            Files.write(tmp, lines, StandardCharsets.UTF_8);
            Files.move(tmp, p, java.nio.file.StandardCopyOption.REPLACE_EXISTING,
                       java.nio.file.StandardCopyOption.ATOMIC_MOVE);
        } catch (IOException e) {
            log("cannot write " + file(name) + ": " + e.getMessage());
        }
    }

    public static String quote(CharSequence s) { return s == null ? "null" : "\"" + s + "\""; }
}
