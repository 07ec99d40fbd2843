package org.virelune.device;

import java.util.concurrent.CountDownLatch;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;

/** The device's UI thread: one thread with a queue of work, like Android's main looper. */
public final class UiThread {
    private static final LinkedBlockingQueue<Runnable> QUEUE = new LinkedBlockingQueue<>();
    private static final Thread THREAD = new Thread(UiThread::loop, "main");
    // Work posted and not yet finished. The game thread drains every frame,
    // and most frames post nothing: with none pending there is nothing to
    // wait for, and no round trip through the UI thread.
    private static final AtomicInteger PENDING = new AtomicInteger();

    static {
        THREAD.setDaemon(true);
        THREAD.start();
    }

    private UiThread() {}

    private static void loop() {
        while (true) {
            Runnable r;
            try {
                r = QUEUE.take();
            } catch (InterruptedException e) {
                continue;
            }
            try {
                r.run();
            } catch (Throwable t) {
                // A phone would stop the application here; the simulated one
                // says so and goes on, so one fault does not hide the next.
                Device.log("uncaught exception on the UI thread: " + t);
            } finally {
                PENDING.decrementAndGet();
            }
        }
    }

    public static boolean isCurrent() { return Thread.currentThread() == THREAD; }

    /** No work posted is waiting or running. */
    static boolean idle() { return PENDING.get() == 0; }

    /**
     * What Android does to UI work on a thread without a Looper (a dialog
     * made off the UI thread): here only the UI thread has one.
     */
    public static void requireLooper() {
        if (isCurrent()) return;
        throw new RuntimeException("Can't create handler inside thread " + Thread.currentThread()
                                   + " that has not called Looper.prepare()");
    }

    public static void post(Runnable r) {
        PENDING.incrementAndGet();
        QUEUE.add(r);
    }

    /** Runs r at once on the UI thread, else posts it. */
    public static void run(Runnable r) {
        if (isCurrent()) r.run();
        else post(r);
    }

    /** Waits until everything posted before this call has run (at most a few seconds). */
    public static void drain() {
        if (isCurrent() || PENDING.get() == 0) return;
        CountDownLatch done = new CountDownLatch(1);
        post(done::countDown);
        try {
            if (!done.await(5, TimeUnit.SECONDS)) Device.log("the UI thread did not finish its work within 5 s");
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
