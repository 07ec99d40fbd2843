package com.google.android.gms.common.api;

/** The result of a call to Google Play services. */
public interface Result {
    Status getStatus();
}
