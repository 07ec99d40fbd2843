package com.huawei.hms.iap.entity;

/** A product of the catalogue. */
public class ProductInfo {
    private final String productId, price, currency;
    private final int priceType;

    public ProductInfo(String productId, String price, String currency, int priceType) {
        this.productId = productId;
        this.price = price;
        this.currency = currency;
        this.priceType = priceType;
    }

    public String getProductId() { return productId; }
    public String getPrice() { return price; }
    public String getCurrency() { return currency; }
    public int getPriceType() { return priceType; }
}
