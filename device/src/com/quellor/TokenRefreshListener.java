package com.quellor;

/** Told when the push token becomes available or changes. */
public interface TokenRefreshListener {
    void Refresh();
}
