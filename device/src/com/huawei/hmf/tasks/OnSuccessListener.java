package com.huawei.hmf.tasks;

/** Told the result of a task that succeeded. */
public interface OnSuccessListener<T> {
    void onSuccess(T result);
}
