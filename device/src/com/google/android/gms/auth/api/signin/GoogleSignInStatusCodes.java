package com.google.android.gms.auth.api.signin;

import com.google.android.gms.common.api.CommonStatusCodes;

/** Status codes of a Google sign-in (the published values). */
public final class GoogleSignInStatusCodes extends CommonStatusCodes {
    public static final int SIGN_IN_FAILED = 12500;
    public static final int SIGN_IN_CANCELLED = 12501;
    public static final int SIGN_IN_CURRENTLY_IN_PROGRESS = 12502;
}
