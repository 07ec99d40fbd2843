package com.huawei.hms.iap.entity;

import org.virelune.device.Device;

/** A request of HMS in-app purchases. */
public class PurchaseIntentReq {
    private String productId;
    private int priceType;
    private String developerPayload;

    public void setProductId(String value) {
        Device.fault(PurchaseIntentReq.class, "setProductId");
        productId = value;
    }

    public String getProductId() { return productId; }

    public void setPriceType(int value) {
        Device.fault(PurchaseIntentReq.class, "setPriceType");
        priceType = value;
    }

    public int getPriceType() { return priceType; }

    public void setDeveloperPayload(String value) {
        Device.fault(PurchaseIntentReq.class, "setDeveloperPayload");
        developerPayload = value;
    }

    public String getDeveloperPayload() { return developerPayload; }
}
