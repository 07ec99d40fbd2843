package com.google.android.gms.common.api;

/** A status code of Google Play services (CommonStatusCodes, GoogleSignInStatusCodes). */
public final class Status implements Result {
    private final int code;

    public Status(int code) { this.code = code; }

    public int getStatusCode() { return code; }
    public boolean isSuccess() { return code == CommonStatusCodes.SUCCESS; }
    @Override
    public Status getStatus() { return this; }
    @Override
    public String toString() { return "Status{statusCode=" + code + "}"; }
}
