package com.google.android.gms.auth.api.signin;

import com.google.android.gms.common.api.Result;
import com.google.android.gms.common.api.Status;

/** The outcome of a sign-in: a status, and the account when it succeeded. */
public final class GoogleSignInResult implements Result {
    private final Status status;
    private final GoogleSignInAccount account;

    public GoogleSignInResult(GoogleSignInAccount account, Status status) {
        this.account = account;
        this.status = status;
    }

    public boolean isSuccess() { return status.isSuccess(); }
    public GoogleSignInAccount getSignInAccount() { return account; }
    @Override
    public Status getStatus() { return status; }
}
