package com.google.android.gms.auth.api.signin;

import org.virelune.device.Device;

/** What a Google sign-in asks for: the e-mail address, and an ID token for a server client id. */
public final class GoogleSignInOptions {
    public static final GoogleSignInOptions DEFAULT_SIGN_IN = new GoogleSignInOptions(false, null);

    private final boolean email;
    private final String serverClientId;

    private GoogleSignInOptions(boolean email, String serverClientId) {
        this.email = email;
        this.serverClientId = serverClientId;
    }

    public boolean emailRequested() { return email; }
    /** Null when no ID token was asked for. */
    public String serverClientId() { return serverClientId; }

    public static final class Builder {
        private boolean email;
        private String serverClientId;

        public Builder(GoogleSignInOptions from) {
            Device.fault(Builder.class, "<init>");
            email = from.email;
            serverClientId = from.serverClientId;
        }

        public Builder requestEmail() {
            Device.fault(Builder.class, "requestEmail");
            email = true;
            return this;
        }

        public Builder requestIdToken(String serverClientId) {
            Device.fault(Builder.class, "requestIdToken");
            if (serverClientId == null) throw new NullPointerException("serverClientId");
            this.serverClientId = serverClientId;
            return this;
        }

        public GoogleSignInOptions build() {
            Device.fault(Builder.class, "build");
            return new GoogleSignInOptions(email, serverClientId);
        }
    }
}
