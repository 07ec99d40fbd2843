package com.google.android.gms.common.api;

/** Told the result of a pending call. */
public interface ResultCallback<R extends Result> {
    void onResult(R result);
}
