package com.huawei.hms.iap.entity;

/** In-app purchases can be used. */
public class IsEnvReadyResult {
    public int getReturnCode() { return OrderStatusCode.ORDER_STATE_SUCCESS; }
}
