package com.huawei.hms.common;

import com.huawei.hms.support.api.client.Status;

/** An HMS call that failed with a status. */
public class ApiException extends Exception {
    private static final long serialVersionUID = 1L;

    protected final Status mStatus;

    public ApiException(Status status) {
        super(status.getStatusCode() + ": " + status);
        mStatus = status;
    }

    public int getStatusCode() { return mStatus.getStatusCode(); }
    public Status getStatus() { return mStatus; }
}
