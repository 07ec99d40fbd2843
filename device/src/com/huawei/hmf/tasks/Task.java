package com.huawei.hmf.tasks;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.function.Supplier;
import org.virelune.device.Device;

/**
 * An HMS task. It completes in the device's next step (never inside the call
 * that made it), and its listeners are told on a device thread of their own,
 * as HMS does; a listener added after completion is told at once, on such a
 * thread too.
 */
public class Task<T> {
    private boolean done;
    private T result;
    private Exception exception;
    private final List<OnSuccessListener<? super T>> onSuccess = new ArrayList<>();
    private final List<OnFailureListener> onFailure = new ArrayList<>();

    /** A task whose outcome the device works out when it completes: a result, or the exception thrown. */
    public static <T> Task<T> later(Supplier<T> outcome) {
        Task<T> t = new Task<>();
        Device.after(0, () -> {
            try {
                t.finish(outcome.get(), null);
            } catch (Failure f) {
                t.finish(null, (Exception) f.getCause());
            } catch (RuntimeException e) {
                t.finish(null, e);
            }
        });
        return t;
    }

    /** Carries a checked exception out of an outcome. */
    public static final class Failure extends RuntimeException {
        private static final long serialVersionUID = 1L;

        public Failure(Exception cause) { super(cause); }
    }

    private void finish(T r, Exception e) {
        List<OnSuccessListener<? super T>> s;
        List<OnFailureListener> f;
        synchronized (this) {
            done = true;
            result = r;
            exception = e;
            s = new ArrayList<>(onSuccess);
            f = new ArrayList<>(onFailure);
        }
        tell(s, f, r, e);
    }

    // The listeners of one completion are told one after another, in the
    // order they were added, on one device thread.
    private void tell(List<OnSuccessListener<? super T>> s, List<OnFailureListener> f, T r, Exception e) {
        if (e == null) {
            if (!s.isEmpty()) Device.onDeviceThread("hms-task", () -> {
                for (OnSuccessListener<? super T> l : s) Device.guarded(() -> l.onSuccess(r));
            });
        } else {
            if (!f.isEmpty()) Device.onDeviceThread("hms-task", () -> {
                for (OnFailureListener l : f) Device.guarded(() -> l.onFailure(e));
            });
        }
    }

    public Task<T> addOnSuccessListener(OnSuccessListener<? super T> listener) {
        Device.fault(Task.class, "addOnSuccessListener");
        boolean now;
        T r;
        Exception e;
        synchronized (this) {
            onSuccess.add(listener);
            now = done;
            r = result;
            e = exception;
        }
        if (now && e == null) tell(Collections.singletonList(listener), Collections.<OnFailureListener>emptyList(), r, null);
        return this;
    }

    public Task<T> addOnFailureListener(OnFailureListener listener) {
        Device.fault(Task.class, "addOnFailureListener");
        boolean now;
        Exception e;
        synchronized (this) {
            onFailure.add(listener);
            now = done;
            e = exception;
        }
        if (now && e != null) tell(Collections.<OnSuccessListener<? super T>>emptyList(), Collections.singletonList(listener), null, e);
        return this;
    }

    public synchronized boolean isComplete() { return done; }
    public synchronized boolean isSuccessful() { return done && exception == null; }
    public synchronized T getResult() { return result; }
    public synchronized Exception getException() { return exception; }
}
