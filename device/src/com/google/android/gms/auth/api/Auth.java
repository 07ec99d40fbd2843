package com.google.android.gms.auth.api;

import com.google.android.gms.auth.api.signin.GoogleSignInApi;
import com.google.android.gms.common.api.Api;

/** The sign-in entry points of Google Play services. */
public final class Auth {
    private Auth() {}

    public static final Api GOOGLE_SIGN_IN_API = new Api("Auth.GOOGLE_SIGN_IN_API");
    public static final GoogleSignInApi GoogleSignInApi = new GoogleSignInApi();
}
