package com.huawei.hms.iap.entity;

/** A purchase consumed. */
public class ConsumeOwnedPurchaseResult {
    public int getReturnCode() { return OrderStatusCode.ORDER_STATE_SUCCESS; }
}
