package com.huawei.hms.iap.entity;

import org.virelune.device.Device;

/** A request of HMS in-app purchases. */
public class OwnedPurchasesReq {
    private int priceType;

    public void setPriceType(int value) {
        Device.fault(OwnedPurchasesReq.class, "setPriceType");
        priceType = value;
    }

    public int getPriceType() { return priceType; }
}
