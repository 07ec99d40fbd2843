package com.quellor.helper;

import android.content.Intent;

/** Told every result of an activity started through the helper. */
public interface ActivityResult {
    void onResult(int requestCode, int resultCode, Intent data);
}
