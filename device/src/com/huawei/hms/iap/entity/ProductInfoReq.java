package com.huawei.hms.iap.entity;

import java.util.ArrayList;
import java.util.List;
import org.virelune.device.Device;

/** Asks for the products with these ids and this price type. */
public class ProductInfoReq {
    private int priceType;
    private List<String> productIds = new ArrayList<>();

    public void setPriceType(int value) {
        Device.fault(ProductInfoReq.class, "setPriceType");
        priceType = value;
    }

    public int getPriceType() { return priceType; }

    public void setProductIds(List<String> ids) {
        Device.fault(ProductInfoReq.class, "setProductIds");
        productIds = ids;
    }

    public List<String> getProductIds() { return productIds; }
}
