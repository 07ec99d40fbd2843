package com.huawei.hmf.tasks;

/** Told the exception of a task that failed. */
public interface OnFailureListener {
    void onFailure(Exception e);
}
