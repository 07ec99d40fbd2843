package org.virelune.engine.notifications;

/** One local notification for the engine's notification plugin. */
public class NotificationConfig {
    public final long secondsFromNow;
    public final String title;
    public final String subtitle;
    public final String ticker;

    public NotificationConfig(long secondsFromNow, String title, String subtitle, String ticker) {
        this.secondsFromNow = secondsFromNow;
        this.title = title;
        this.subtitle = subtitle;
        this.ticker = ticker;
    }
}
