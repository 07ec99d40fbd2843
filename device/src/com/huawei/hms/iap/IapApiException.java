package com.huawei.hms.iap;

import com.huawei.hms.common.ApiException;
import com.huawei.hms.support.api.client.Status;

/** An in-app purchase call that failed with an order status code. */
public class IapApiException extends ApiException {
    private static final long serialVersionUID = 1L;

    public IapApiException(Status status) { super(status); }
}
