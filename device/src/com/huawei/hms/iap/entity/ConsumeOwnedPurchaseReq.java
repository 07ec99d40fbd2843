package com.huawei.hms.iap.entity;

import org.virelune.device.Device;

/** A request of HMS in-app purchases. */
public class ConsumeOwnedPurchaseReq {
    private String purchaseToken;

    public void setPurchaseToken(String value) {
        Device.fault(ConsumeOwnedPurchaseReq.class, "setPurchaseToken");
        purchaseToken = value;
    }

    public String getPurchaseToken() { return purchaseToken; }
}
