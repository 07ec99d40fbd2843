package com.google.android.gms.common.api;

/** An API a client can be built with. */
public final class Api {
    private final String name;

    public Api(String name) { this.name = name; }

    @Override
    public String toString() { return name; }
}
