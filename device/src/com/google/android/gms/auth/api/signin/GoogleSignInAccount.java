package com.google.android.gms.auth.api.signin;

import org.virelune.device.Texts;

/** A signed-in Google account. */
public final class GoogleSignInAccount {
    private final String id;
    private final String email;
    private final String idToken;

    public GoogleSignInAccount(String id, String email, String idToken) {
        this.id = id;
        this.email = email;
        this.idToken = idToken;
    }

    public String getId() { return id; }
    public String getEmail() { return email; }
    /** Null unless the sign-in asked for one. */
    public String getIdToken() { return idToken; }

    // The token is the player's secret: the text shows only whether there is one.
    @Override
    public String toString() {
        return "GoogleSignInAccount{id=" + id + ", email=" + email + ", idToken=" + Texts.hidden(idToken) + "}";
    }
}
