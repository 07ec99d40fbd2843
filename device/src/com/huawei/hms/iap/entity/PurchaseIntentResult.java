package com.huawei.hms.iap.entity;

import com.huawei.hms.support.api.client.Status;

/** A purchase ready to show: its status resolves to the purchase screen. */
public class PurchaseIntentResult {
    private final Status status;

    public PurchaseIntentResult(Status status) { this.status = status; }

    public Status getStatus() { return status; }
    public int getReturnCode() { return status.getStatusCode(); }
}
