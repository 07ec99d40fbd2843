package com.google.android.gms.common.api;

import org.virelune.device.Device;

/**
 * A call's result that may come later. Once set, it goes to the callback on a
 * device thread of its own, as Google Play services deliver it.
 */
public class PendingResult<R extends Result> {
    private R result;
    private ResultCallback<? super R> callback;

    /** Sets the result and tells the callback, if one is set. */
    public void complete(R r) {
        ResultCallback<? super R> c;
        synchronized (this) {
            if (result != null) return;
            result = r;
            c = callback;
        }
        if (c != null) deliver(c, r);
    }

    public synchronized boolean isDone() { return result != null; }

    public void setResultCallback(ResultCallback<? super R> cb) {
        Device.fault(PendingResult.class, "setResultCallback");
        R r;
        synchronized (this) {
            callback = cb;
            r = result;
        }
        if (r != null && cb != null) deliver(cb, r);
    }

    /** The result; null while it is not done (the simulated device never blocks here). */
    public synchronized R get() {
        Device.fault(PendingResult.class, "get");
        return result;
    }

    private void deliver(ResultCallback<? super R> c, R r) {
        Device.onDeviceThread("gms-result", () -> c.onResult(r));
    }
}
