package com.google.android.gms.common.api;

/** A pending result that may be there at once (isDone, get). */
public class OptionalPendingResult<R extends Result> extends PendingResult<R> {}
