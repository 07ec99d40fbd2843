package com.google.android.gms.common.api;

import android.content.Context;
import com.google.android.gms.auth.api.signin.GoogleSignInOptions;
import org.virelune.device.Device;

/** A client of Google Play services, built with the APIs it uses. */
public class GoogleApiClient {
    private final GoogleSignInOptions signInOptions;
    private volatile boolean connected;

    private GoogleApiClient(GoogleSignInOptions options) { this.signInOptions = options; }

    /** The sign-in options it was built with (null without the sign-in API). */
    public GoogleSignInOptions signInOptions() { return signInOptions; }

    public void connect() {
        Device.fault(GoogleApiClient.class, "connect");
        connected = true;
        Device.log("Google API client connected");
    }

    public void disconnect() {
        Device.fault(GoogleApiClient.class, "disconnect");
        connected = false;
        Device.log("Google API client disconnected");
    }

    public boolean isConnected() { return connected; }

    public static final class Builder {
        private GoogleSignInOptions options;

        public Builder(Context context) {
            Device.fault(Builder.class, "<init>");
            if (context == null) throw new NullPointerException("context");
        }

        public Builder addApi(Api api, GoogleSignInOptions options) {
            Device.fault(Builder.class, "addApi");
            if (api == null) throw new NullPointerException("api");
            this.options = options;
            return this;
        }

        public GoogleApiClient build() {
            Device.fault(Builder.class, "build");
            return new GoogleApiClient(options);
        }
    }
}
