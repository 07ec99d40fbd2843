package org.virelune.interoptest;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicInteger;

/** What the interop tests call: overloads, fields, failures and callbacks. */
public class Sample {
    public static int counter = 7;
    public static String label = "caf\u00e9 \u6e38\u620f \ud83d\ude00";
    public static String nothing = null;

    public String name;
    public int n;

    public Sample(String name) { this.name = name; this.n = -1; }
    public Sample(int n) { this.name = "number"; this.n = n; }

    public static int add(int a, int b) { return a + b; }
    public static long add(long a, long b) { return a + b + 1000; }
    public static double half(double d) { return d / 2; }
    public static String kind(String s) { return "string"; }
    public static String kind(CharSequence s) { return "chars"; }
    public static String kind(Object o) { return o == null ? "null" : "object " + o.getClass().getSimpleName(); }
    public static String kind(int i) { return "int"; }
    public static String kind(boolean b) { return "boolean"; }
    public static String kind(float f) { return "float"; }
    public static String echo(String s) { return s; }

    /** A class and its subclass, as android.content.Context and android.app.Activity. */
    public static class Context {}
    public static class Activity extends Context {}
    // The same pair declared in both orders, so reflection's order cannot
    // decide for the caller.
    public static String open(Context c) { return "context"; }
    public static String open(Activity a) { return "activity"; }
    public static String shut(Activity a) { return "activity"; }
    public static String shut(Context c) { return "context"; }
    public static String widen(long a, long b) { return "long"; }
    public static String widen(int a, long b) { return "int"; }
    public static String widen(Integer a, Integer b) { return "boxed"; }
    public static boolean not(boolean b) { return !b; }
    public static Object none() { return null; }
    public static CharSequence chars() { return new StringBuilder("built"); }
    public static Integer boxed() { return 41; }

    public static void fail(String message) { throw new IllegalStateException(message); }

    public String getName() { return name; }
    public byte[] bytes() { return new byte[] {1, 2, (byte) 0xff}; }
    public Sample[] pair() { return new Sample[] {new Sample("a"), new Sample("b")}; }
    public int plus(int x) { return n + x; }

    public static List<Sample> many(int count) {
        List<Sample> list = new ArrayList<>();
        for (int i = 0; i < count; i++) list.add(new Sample("p" + i));
        return list;
    }

    /** A callback the tests implement natively. */
    public interface Callback {
        int apply(int x, String s);
    }

    public static int callOnce(Callback c, int x) { return c.apply(x, "once"); }

    /** Calls {@code c} from {@code threads} Java threads at once; the sum of the answers. */
    public static int callFromThreads(Callback c, int threads) throws InterruptedException {
        AtomicInteger sum = new AtomicInteger();
        CountDownLatch start = new CountDownLatch(1);
        List<Thread> all = new ArrayList<>();
        for (int i = 0; i < threads; i++) {
            final int x = i;
            Thread t = new Thread(() -> {
                try {
                    start.await();
                } catch (InterruptedException e) {
                    return;
                }
                sum.addAndGet(c.apply(x, "thread"));
            });
            all.add(t);
            t.start();
        }
        start.countDown();
        for (Thread t : all) t.join();
        return sum.get();
    }

    /** Runs {@code r}; the text of what it threw, or "ok". */
    public static String runCatching(Runnable r) {
        try {
            r.run();
            return "ok";
        } catch (RuntimeException e) {
            return e.toString();
        }
    }
}
